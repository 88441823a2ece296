// The built kxcl.dll, loaded and driven as a game drives it: start-up with a
// home directory of backslash paths, its files, and faults in the host's own
// callbacks inside the cycle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win32/real_files.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/windows_headers.h"
#include "support/fake_host.h"
#include "support/os_seam.h"

namespace kx::test {
namespace {

namespace fs = std::filesystem;

volatile int g_depth_limit = -1;

__attribute__((noinline)) int recurse(int depth) {
    volatile char frame[512];
    frame[0] = char(depth);
    if (depth == g_depth_limit) return 0;
    return recurse(depth + 1) + frame[0];
}

// What the host's variable search (service 109, asked only by the command
// kx_CvarSrch, inside the event pass) does wrong next.
enum class Fault { none, access_violation, stack_overflow };
Fault g_fault = Fault::none;

void fault_now() {
    const Fault fault = g_fault;
    g_fault = Fault::none;  // once
    if (fault == Fault::access_violation) cause_access_violation();
    if (fault == Fault::stack_overflow) recurse(0);
}

std::string backslashes(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ModuleDllTest : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH + 1];
        ASSERT_NE(GetTempPathA(sizeof temp, temp), 0u);
        root_ = std::string(temp) + "kxdll." + std::to_string(GetCurrentProcessId());
        fs::remove_all(root_);
        // The configuration is in place before the first call: LAN mode (no
        // name lookups) and the log file on.
        fs::create_directories(root_ + "\\home\\kx");
        std::ofstream(root_ + "\\home\\kx\\kxcl.cfg", std::ios::binary) << "KX_LAN 1\r\nkx_LogToFile 1\r\n";

        library_ = platform_.load_library(backslashes(KX_MODULE_PATH).c_str());
        ASSERT_NE(library_, nullptr);
        ca_ = reinterpret_cast<kx_ca_fn>(platform_.find_routine(library_, "ca"));
        cb_ = reinterpret_cast<kx_cb_fn>(platform_.find_routine(library_, "cb"));
        ASSERT_NE(ca_, nullptr);
        ASSERT_NE(cb_, nullptr);
    }

    void TearDown() override {
        // The module keeps its socket and files until it is unloaded.
        if (library_ != nullptr) platform_.free_library(library_);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // A console line, run at once: cb 14 makes the next ca a full cycle.
    void run_line(const std::string& line) {
        ASSERT_EQ(cb_(host_.record(), KX_CB_EVENT_CONSOLE, kx_word(line.size()), reinterpret_cast<kx_word>(line.c_str()), 0),
                  0);
        EXPECT_EQ(ca_(host_.record(), 0), nullptr);
    }

    Win32Platform platform_;
    FakeHost host_;
    std::string root_;
    void* library_ = nullptr;
    kx_ca_fn ca_ = nullptr;
    kx_cb_fn cb_ = nullptr;
};

TEST_F(ModuleDllTest, StartsInAHomeOfBackslashPathsAndSurvivesHostFaults) {
    EXPECT_EQ(cb_(nullptr, KX_CB_VERSION, 0, 0, 0), 1289);
    host_.cvars["fs_homepath"] = root_ + "\\home";
    host_.server_address = "10.0.0.5:960";
    host_.on_service = [](int code) {
        if (code == KX_SVC_CVAR_SEARCH) fault_now();
    };

    EXPECT_EQ(ca_(host_.record(), 0), nullptr);
    EXPECT_TRUE(host_.printed_contains("Kestrix Client (v1.289 | A0) Enabled"));
    EXPECT_TRUE(host_.printed_contains("Bypassing DNS attempts"));
    const fs::path home = fs::path(root_) / "home" / "kx";
    for (const char* sub : {"scrnshot", "dll", "htm"}) EXPECT_TRUE(fs::is_directory(home / sub)) << sub;
    EXPECT_EQ(cb_(host_.record(), KX_CB_IS_ACTIVE, 0, 0, 0), 1);

    run_line("KX_HOMEPATH");
    EXPECT_TRUE(host_.printed_contains(root_ + "\\home\\kx\\"));

    g_fault = Fault::access_violation;
    run_line("kx_CvarSrch probe");
    EXPECT_EQ(host_.count_printed("O/S Exception Notice"), 1);

    g_fault = Fault::stack_overflow;
    run_line("kx_CvarSrch probe");
    EXPECT_EQ(host_.count_printed("O/S Exception Notice"), 2);

    // The host goes on, and so does the module.
    run_line("kx_CvarSrch probe");
    EXPECT_EQ(host_.count_printed("O/S Exception Notice"), 2);
    run_line("kx_Ver");
    EXPECT_GE(host_.count_printed("1.289"), 2);

    // Every message went to the log as a line of its own, ending in CR LF.
    const std::string log = read_all(home / "kxcl.log");
    EXPECT_NE(log.find("Kestrix Client (v1.289 | A0) Enabled\r\n"), std::string::npos);
    EXPECT_NE(log.find("O/S Exception Notice\r\n"), std::string::npos);
    EXPECT_EQ(log.find("\r\r"), std::string::npos);
}

// Device names from the player, through the DLL's own Win32 platform: the
// name is refused, the player is told, and no call of the DLL reaches a
// device (the watch on its imports would see it).
TEST_F(ModuleDllTest, DeviceNamesAreRefusedToThePlayer) {
    host_.cvars["fs_homepath"] = root_ + "\\home";
    EXPECT_EQ(ca_(host_.record(), 0), nullptr);
    ASSERT_TRUE(host_.printed_contains("Enabled"));
    const std::string home = root_ + "\\home\\kx\\";

    OpenWatch watch(library_);
    ASSERT_GT(watch.watched(), 0);
    run_line("kx_WriteCfg NUL.cfg");
    run_line("kx_RegNameFn nul");
    run_line("kx_RegNameFull someone secret");
    EXPECT_TRUE(host_.printed_contains("Invalid File Name: NUL.cfg"));
    EXPECT_FALSE(host_.printed_contains("Config File written"));
    EXPECT_TRUE(host_.printed_contains("Cannot load " + home + "nul - Invalid File Name"));
    EXPECT_TRUE(host_.printed_contains("Cannot write " + home + "nul - Invalid File Name"));
    EXPECT_TRUE(watch.devices().empty()) << watch.devices().front();

    run_line("kx_WriteCfg mine.cfg");
    EXPECT_TRUE(host_.printed_contains("Config File written to " + home + "mine.cfg"));
    EXPECT_FALSE(watch.paths().empty()) << "the watch sees the DLL's calls";
}

}  // namespace
}  // namespace kx::test
