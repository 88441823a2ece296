// The game's configuration files hold the rcon password: a server that names
// one in any spelling Windows opens it by gets "not found", over the real
// Win32 files. The module decides on the name the system opens, not on the
// server's text.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/real_files.h"
#include "platform/win32/windows_headers.h"

namespace kx::test {
namespace {

class Win32ConfigurationNamesTest : public RealFilesTest {
protected:
    Win32ConfigurationNamesTest() : RealFilesTest("game", "home") {}

    void SetUp() override {
        RealFilesTest::SetUp();
        make_folder("game\\baseq3");
        make_file("game\\baseq3\\q3config.cfg", "seta rcon_password \"hunter2\"\r\nseta name \"Player1\"\r\n");
        make_file("game\\baseq3\\notes.txt", std::string(64, 'n'));
    }
};

TEST_F(Win32ConfigurationNamesTest, EverySpellingOfAConfigurationFileIsRefused) {
    const std::string spellings[] = {
        "baseq3/q3config.cfg",     "baseq3/q3config.cfg/.",   "baseq3\\q3config.cfg\\.", "baseq3/q3config.cfg/./.",
        "baseq3/q3config.cfg.",    "baseq3/q3config.cfg. . ", "baseq3/Q3CONFIG.CFG",     "baseq3/q3config.cfg::$DATA",
        "baseq3/q3config.cfg:$DATA", "baseq3/./q3config.cfg", "baseq3//q3config.cfg",    "baseq3/Q3Config.Cfg.\\.",
    };
    for (const std::string& path : spellings) {
        const auto got = piece(path);
        ASSERT_TRUE(got) << path;
        EXPECT_FALSE(got->found) << path;
    }
    // Its short name, where the disk makes one.
    char short_name[MAX_PATH + 1];
    const std::string full = start_folder + "\\baseq3\\q3config.cfg";
    const DWORD n = GetShortPathNameA(full.c_str(), short_name, sizeof short_name);
    const std::string name = n > 0 && n < sizeof short_name ? std::string(short_name) : std::string();
    const std::string last = name.substr(name.find_last_of('\\') + 1);
    if (!last.empty() && last != "q3config.cfg") {
        const auto got = piece("baseq3/" + last);
        ASSERT_TRUE(got) << last;
        EXPECT_FALSE(got->found) << last;
    }
    // Another file in the same spellings is still found: the refusal is the
    // configuration file's alone.
    for (const char* path : {"baseq3/notes.txt", "baseq3/notes.txt/.", "baseq3/NOTES.TXT. "}) {
        const auto got = piece(path);
        ASSERT_TRUE(got) << path;
        EXPECT_TRUE(got->found) << path;
    }
}

}  // namespace
}  // namespace kx::test
