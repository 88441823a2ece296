#include "util/home_spelling.h"

#include <gtest/gtest.h>

#include <string>

namespace kx::test {
namespace {

std::string spelled(const std::string& text) {
    static const char homes[4][256] = {"/home/alice", "/data/homes/alice/", "C:\\Users\\alice", ""};
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
    spell_home_folders(buffer, homes, 4);
    return buffer;
}

TEST(HomeSpelling, PathsThatStartInTheHomeStartWithTilde) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/alice/.q3a/kx/dll/kxag.so", "~/.q3a/kx/dll/kxag.so"},
        {"/home/alice", "~"},
        {"/data/homes/alice/x.so", "~/x.so"},
        {"1200 ABCD /home/alice/a.so\n77 EF c:/users/ALICE\\b.dll", "1200 ABCD ~/a.so\n77 EF ~\\b.dll"},
        {"*/home/alice/mapped.so", "*~/mapped.so"},
        {"LD_PRELOAD=/home/alice/a.so:/home/alice/b.so", "LD_PRELOAD=~/a.so:~/b.so"},
        {"fs_homepath = \"/home/alice/.q3a\"", "fs_homepath = \"~/.q3a\""},
        // Another account's folder that begins with the same letters, and the
        // name in the middle of another path, stay as they are.
        {"/home/alicebob/x.so", "/home/alicebob/x.so"},
        {"/mnt/home/alice/x.so", "/mnt/home/alice/x.so"},
        {"/home/alic", "/home/alic"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(spelled(text), expected) << text;
}

TEST(HomeSpelling, ARootOrABareDriveIsNoHome) {
    const char homes[3][256] = {"/", "C:", "C:\\"};
    char text[] = "/usr/lib/x.so C:\\game\\x.dll";
    spell_home_folders(text, homes, 3);
    EXPECT_STREQ(text, "/usr/lib/x.so C:\\game\\x.dll");
}

}  // namespace
}  // namespace kx::test
