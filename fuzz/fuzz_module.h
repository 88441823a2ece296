// A started module for fuzz targets: a fresh fake platform and host per input
// (so that files written by one input cannot change the next), with a home
// directory that every file operation of the module must stay inside.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/callbacks.h"
#include "host/entry.h"
#include "host/module.h"
#include "platform/fake/fake_platform.h"
#include "support/fake_host.h"

namespace kx::fuzz {

inline constexpr const char* kHome = "C:\\game\\kx\\";  // C:\game is the fake current directory

// Traps on any file operation outside the home directory, and on a path that
// holds a drive colon past its own drive prefix.
class HomeOnlyPlatform final : public FakePlatform {
public:
    HomeOnlyPlatform() : home_(host_path(kHome)) {
        while (!home_.empty() && home_.back() == '/') home_.pop_back();
    }
    // Where the module's files live on the host, for writing seed files.
    std::string home_path(const char* name) const { return home_ + "/" + name; }

    bool make_directory(const char* path) override { return check(path) && FakePlatform::make_directory(path); }
    bool remove_file(const char* path) override { return check(path) && FakePlatform::remove_file(path); }
    bool make_writable(const char* path) override { return check(path) && FakePlatform::make_writable(path); }
    std::FILE* open_file(const char* path, const char* mode) override {
        return check(path) ? FakePlatform::open_file(path, mode) : nullptr;
    }
    bool replace_file(const char* path, const void* data, size_t length) override {
        return check(path) && FakePlatform::replace_file(path, data, length);
    }
    void* load_verified_library(const char* path, size_t limit, const LibraryCheck& accept) override {
        return check(path) ? FakePlatform::load_verified_library(path, limit, accept) : nullptr;
    }

private:
    bool check(const char* path) const {
        if (path == nullptr) return false;
        if (std::strlen(path) > 2 && std::strchr(path + 2, ':') != nullptr) {
            std::fprintf(stderr, "path with a drive colon inside: %s\n", path);
            std::abort();
        }
        const std::string p = host_path(path);
        if (p != home_ && p.compare(0, home_.size() + 1, home_ + "/") != 0) {
            std::fprintf(stderr, "file operation outside the home directory: %s\n", path);
            std::abort();
        }
        return true;
    }

    std::string home_;
};

// A module started over the fake host, its home at kHome.
struct StartedModule {
    HomeOnlyPlatform platform;
    test::FakeHost host;
    Module m{platform};

    explicit StartedModule(bool start = true) {
        set_callback_module(&m);
        platform.set_tick(100000);
        std::snprintf(host.rec().home_dir, sizeof host.rec().home_dir, "%s", kHome);
        if (start) begin();
    }
    ~StartedModule() { set_callback_module(nullptr); }
    StartedModule(const StartedModule&) = delete;
    StartedModule& operator=(const StartedModule&) = delete;

    void begin() { module_ca(m, host.record(), 0); }
    // ca calls far enough apart that each runs a cycle.
    void cycles(int n) {
        for (int i = 0; i < n; ++i) {
            platform.advance(static_cast<uint32_t>(m.settings.sleep_ms));
            module_ca(m, host.record(), 0);
        }
    }
};

}  // namespace kx::fuzz
