// A module state over the fake platform and a fake host, bound as the
// export shim binds the real one.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/callbacks.h"
#include "host/entry.h"
#include "host/module.h"
#include "platform/fake/fake_platform.h"
#include "support/fake_host.h"

namespace kx::test {

class ModuleTest : public ::testing::Test {
protected:
    ModuleTest() : ModuleTest(std::make_unique<FakePlatform>()) {}
    // Over a platform of the fake's kind that does some things for real
    // (the files of the Windows tests).
    explicit ModuleTest(std::unique_ptr<FakePlatform> chosen)
        : owned_platform_(std::move(chosen)), platform(*owned_platform_), module(std::make_unique<Module>(platform)) {
        platform.set_tick(100000);
        set_callback_module(module.get());
    }
    ~ModuleTest() override { set_callback_module(nullptr); }

    Module& m() { return *module; }
    const char* ca(int budget) { return module_ca(*module, host.record(), budget); }
    kx_word cb(int number, kx_word a = 0, kx_word b = 0, kx_word c = 0) {
        return module_cb(*module, host.record(), number, a, b, c);
    }
    // Posts a console line as the host would for one the player typed;
    // origin 0 posts it as a line from anywhere else (the game's code, the
    // server, a host that does not tell).
    kx_word post_line(const std::string& line, int origin = KX_LINE_TYPED) {
        return cb(KX_CB_EVENT_CONSOLE, static_cast<kx_word>(line.size()), reinterpret_cast<kx_word>(line.c_str()), origin);
    }
    // Runs ca calls far enough apart that each one passes the throttle.
    void cycles(int n, int budget = 0) {
        for (int i = 0; i < n; ++i) {
            platform.advance(static_cast<uint32_t>(m().settings.sleep_ms));
            ca(budget);
        }
    }
    // Starts the module: home "C:\game\kx\" unless the test set one.
    void start() {
        if (host.rec().home_dir[0] == '\0') std::snprintf(host.rec().home_dir, sizeof host.rec().home_dir, "C:\\game\\kx\\");
        ASSERT_EQ(ca(0), nullptr);
        ASSERT_TRUE(m().initialised);
    }

private:
    std::unique_ptr<FakePlatform> owned_platform_;

protected:
    FakePlatform& platform;
    FakeHost host;
    std::unique_ptr<Module> module;
};

}  // namespace kx::test
