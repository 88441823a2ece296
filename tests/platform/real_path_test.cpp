// Whether a path really leads inside a directory, symbolic links resolved,
// on the real file system.
#include "platform/posix/real_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/posix/posix_platform.h"

namespace kx {
namespace {

class RealPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kxreal.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        std::filesystem::create_directories(root + "/game/sub");
        std::filesystem::create_directories(root + "/gamer");
        std::ofstream(root + "/game/sub/in.txt") << "in";
        std::ofstream(root + "/outside.txt") << "out";
        std::ofstream(root + "/gamer/sibling.txt") << "out";
        ASSERT_EQ(symlink((root + "/outside.txt").c_str(), (root + "/game/out_link").c_str()), 0);
        ASSERT_EQ(symlink((root + "/game/sub/in.txt").c_str(), (root + "/game/in_link").c_str()), 0);
        ASSERT_EQ(symlink(root.c_str(), (root + "/game/up").c_str()), 0);
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    std::string root;
};

TEST_F(RealPathTest, OnlyRegularFilesBelowTheDirectory) {
    const std::string game = root + "/game";
    EXPECT_TRUE(real_file_inside(game, game + "/sub/in.txt"));
    EXPECT_TRUE(real_file_inside(game, game + "/in_link"));
    EXPECT_TRUE(real_file_inside(game + "/", game + "/sub/../sub/in.txt"));
    EXPECT_FALSE(real_file_inside(game, game + "/out_link"));
    EXPECT_FALSE(real_file_inside(game, game + "/up/outside.txt"));
    EXPECT_FALSE(real_file_inside(game, game + "/../outside.txt"));
    EXPECT_FALSE(real_file_inside(game, root + "/gamer/sibling.txt"));
    EXPECT_FALSE(real_file_inside(game, game + "/sub"));
    EXPECT_FALSE(real_file_inside(game, game));
    EXPECT_FALSE(real_file_inside(game, game + "/missing.txt"));
    EXPECT_FALSE(real_file_inside(root + "/missing", game + "/sub/in.txt"));
}

TEST_F(RealPathTest, PosixPlatformTakesModulePaths) {
    PosixPlatform platform;
    std::string game = root + "/game";
    std::string module_game = game;
    for (char& c : module_game) c = c == '/' ? '\\' : c;
    EXPECT_TRUE(platform.file_inside(module_game.c_str(), (module_game + "\\sub\\in.txt").c_str()));
    EXPECT_FALSE(platform.file_inside(module_game.c_str(), (module_game + "\\out_link").c_str()));
}

}  // namespace
}  // namespace kx
