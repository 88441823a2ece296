// Folders named in a double-byte code page (here 932, Japanese), whose
// characters' second bytes may be a backslash or an ASCII letter. The
// suite runs in a process of its own in Wine's Japanese locale (the test
// kx_tests_cp932) and fails in any other, as it would then prove nothing.
#include <gtest/gtest.h>

#include <cstdio>

#include "host/startup.h"
#include "server/query_answers.h"
#include "platform/win32/real_files.h"
#include "platform/win32/windows_headers.h"

namespace kx::test {
namespace {

// In code page 932: "表" is 0x95 0x5C, and "ア" (0x83 0x41) and "ヂ"
// (0x83 0x61) differ only in a second byte that folds as 'A' and 'a'.
const std::string kTable = "\x95\x5C";
const std::string kKatakanaA = "\x83\x41";
const std::string kKatakanaDi = "\x83\x61";

class Win32DoubleByteTest : public RealFilesTest {
protected:
    // The game starts in a folder ending in 表; the host names its home
    // without a separator, also ending in 表.
    Win32DoubleByteTest() : RealFilesTest("game" + kTable, "kx" + kTable) {}

    void SetUp() override {
        ASSERT_EQ(GetACP(), 932u) << "the ANSI code page must be 932: run the test kx_tests_cp932, whose Wine "
                                     "runs in the locale ja_JP.UTF-8 (KX_WINE_LOCALE)";
        RealFilesTest::SetUp();
        make_folder("game" + kTable + "\\sub");
        make_file("game" + kTable + "\\sub\\inside.txt", std::string(64, 'i'));
        // The sibling whose name is the start folder's followed by "sub".
        make_folder("game" + kTable + "sub");
        make_file("game" + kTable + "sub\\secret.txt", std::string(64, 's'));
    }
};

TEST_F(Win32DoubleByteTest, ASiblingsFileIsNotFound) {
    char path[512];
    ASSERT_TRUE(server_file_path(platform, m().game_folder, "sub\\secret.txt", path, sizeof path));
    EXPECT_EQ(std::string(path), start_folder + "\\sub\\secret.txt");
    auto got = piece("sub\\secret.txt");
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->found) << "the digest of the sibling's file went out";
    got = piece("sub\\inside.txt");
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->found);
    EXPECT_EQ(got->size, 64);
}

TEST_F(Win32DoubleByteTest, ThePlatformReadsPathsByCharacter) {
    Win32Platform files;
    const std::string game = start_folder;
    EXPECT_FALSE(files.ends_in_separator(game.c_str(), game.size()));
    EXPECT_TRUE(files.ends_in_separator((game + "\\").c_str(), game.size() + 1));
    EXPECT_FALSE(files.ends_in_separator("\x95", 1));  // a first byte alone
    EXPECT_TRUE(files.file_inside(game.c_str(), (game + "\\sub\\inside.txt").c_str()));
    EXPECT_FALSE(files.file_inside(game.c_str(), (game + "sub\\secret.txt").c_str()));

    // Second bytes are not letters to fold: ヂ's folder is not ア's.
    make_folder(kKatakanaA);
    make_folder(kKatakanaDi);
    make_file(kKatakanaDi + "\\other.txt", "x");
    EXPECT_FALSE(files.file_inside((root + "\\" + kKatakanaA).c_str(), (root + "\\" + kKatakanaDi + "\\other.txt").c_str()));

    // A file whose name ends in 表 is replaced beside itself.
    const std::string named = game + "\\note" + kTable;
    ASSERT_TRUE(files.replace_file(named.c_str(), "new", 3));
    std::FILE* file = std::fopen(named.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, file), 3u);
    std::fclose(file);
    EXPECT_STREQ(text, "new");
}

// Start-up gives the home its separator by character, and its files and
// the agent are looked for inside it, not beside it.
TEST_F(Win32DoubleByteTest, TheHomeKeepsItsFilesInside) {
    EXPECT_EQ(std::string(m().home_directory), home_folder + "\\");
    for (const char* sub : {"dll", "htm", "scrnshot"}) {
        const DWORD attributes = GetFileAttributesA((home_folder + "\\" + sub).c_str());
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) << sub;
    }
    char agent[512];
    EXPECT_EQ(std::string(host_home_file(m(), host.record(), "kxag.dll", agent, sizeof agent)),
              home_folder + "\\kxag.dll");
    post_line("kx_WriteCfg mine.cfg");
    cycles(2);
    EXPECT_NE(GetFileAttributesA((home_folder + "\\mine.cfg").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA((root + "\\kx" + kTable + "mine.cfg").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace kx::test
