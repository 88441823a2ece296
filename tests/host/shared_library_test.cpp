// The built module, loaded as a host loads it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/fake_host.h"
#include "support/module_copy.h"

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
        ASSERT_TRUE(lib_.loaded()) << lib_.error();
        ca_ = lib_.symbol<kx_ca_fn>("ca");
        cb_ = lib_.symbol<kx_cb_fn>("cb");
        ASSERT_NE(ca_, nullptr);
        ASSERT_NE(cb_, nullptr);
    }
    void TearDown() override {
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
    }
    bool nothing_made() { return fs::is_empty(dir_); }
    // The module on the system's platform looks up no master server name.
    static void stay_local(const fs::path& home) {
        fs::create_directories(home);
        std::ofstream(home / "kxcl.cfg", std::ios::binary) << "KX_LAN 1\r\n";
    }

    fs::path old_cwd_, dir_;
    ModuleCopy lib_;  // this test's own module state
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
    stay_local(dir_ / "D:" / "data" / "kx");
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

// What lets the tests that load the library run together in one process, in
// any order: a second copy starts dormant beside a running one.
TEST_F(SharedLibraryTest, EachCopyHasItsOwnModule) {
    FakeHost host;
    host.cvars["cl_kestrix"] = "1";
    host.cvars["fs_homepath"] = "E:";
    stay_local(dir_ / "E:" / "kx");
    ASSERT_EQ(ca_(host.record(), 0), nullptr);
    ASSERT_EQ(cb_(host.record(), KX_CB_IS_ACTIVE, 0, 0, 0), 1);

    ModuleCopy second;
    ASSERT_TRUE(second.loaded()) << second.error();
    auto second_cb = second.symbol<kx_cb_fn>("cb");
    ASSERT_NE(second_cb, nullptr);
    EXPECT_NE(reinterpret_cast<void*>(second_cb), reinterpret_cast<void*>(cb_));
    EXPECT_EQ(second_cb(host.record(), KX_CB_IS_ACTIVE, 0, 0, 0), 0) << "not started in this copy";
    EXPECT_EQ(cb_(host.record(), KX_CB_IS_ACTIVE, 0, 0, 0), 1);
}

}  // namespace
}  // namespace kx::test
