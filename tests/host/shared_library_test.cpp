// The built module, loaded as a host loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/fake_host.h"

namespace kx::test {
namespace {

namespace fs = std::filesystem;

class SharedLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("kx_so_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
        lib_ = dlopen(KX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib_, nullptr) << dlerror();
        ca_ = reinterpret_cast<kx_ca_fn>(dlsym(lib_, "ca"));
        cb_ = reinterpret_cast<kx_cb_fn>(dlsym(lib_, "cb"));
        ASSERT_NE(ca_, nullptr);
        ASSERT_NE(cb_, nullptr);
    }
    void TearDown() override {
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
    }
    bool nothing_made() { return fs::is_empty(dir_); }

    fs::path old_cwd_, dir_;
    void* lib_ = nullptr;
    kx_ca_fn ca_ = nullptr;
    kx_cb_fn cb_ = nullptr;
};

TEST_F(SharedLibraryTest, DormantUntilSwitchedOnThenHomeFromHomePath) {
    EXPECT_EQ(cb_(nullptr, KX_CB_VERSION, 0, 0, 0), 1289);
    EXPECT_EQ(cb_(nullptr, KX_CB_IS_ACTIVE, 0, 0, 0), 0);

    FakeHost host;
    host.cvars["cl_kestrix"] = "0";
    host.cvars["fs_homepath"] = "D:\\data";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ca_(host.record(), 0), nullptr);
    EXPECT_TRUE(nothing_made());
    EXPECT_TRUE(host.printed.empty());

    // On this platform D:\data\kx\ is the relative folder "D:/data/kx/".
    fs::create_directories(dir_ / "D:" / "data");
    host.cvars["cl_kestrix"] = "1";
    EXPECT_EQ(ca_(host.record(), 0), nullptr);
    for (const char* sub : {"scrnshot", "dll", "htm"}) {
        EXPECT_TRUE(fs::is_directory(dir_ / "D:" / "data" / "kx" / sub)) << sub;
    }
    EXPECT_TRUE(host.printed_contains("Kestrix Client (v1.289 | A0) Enabled"));
    EXPECT_STREQ(host.rec().console_prefix, "[skipnotify]Kestrix Client");
    EXPECT_EQ(cb_(host.record(), KX_CB_IS_ACTIVE, 0, 0, 0), 1);
    EXPECT_STREQ(host.rec().module_digest("", 0, 0), "D41D8CD98F00B204E9800998ECF8427E");
}

}  // namespace
}  // namespace kx::test
