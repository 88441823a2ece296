// The file piece digest ('N'): what it reads, what it answers, and that no
// path from the server leads out of the directory where the module started.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>

#include "server/keyed_fixture.h"
#include "server/query_answers.h"
#include "util/digest.h"

namespace kx::test {
namespace {

class FilePieceTest : public KeyedTest {
protected:
    void SetUp() override {
        KeyedTest::SetUp();
        ASSERT_STREQ(m().start_directory, "C:\\game");
        for (size_t i = 0; i < 5000; ++i) content.push_back(char(i * 7 + i / 256));
        write("C:\\game\\data.bin", content);
        write("C:\\game\\sub dir\\small.txt", "0123456789abcdefXYZ");
        write("C:\\game\\empty.txt", "");
        write("C:\\secret.txt", "outside the game directory");
        write("C:\\gamer\\secret.txt", "a sibling that shares the prefix");
    }
    void write(const char* module_path, const std::string& bytes) {
        const std::string path = platform.host_path(module_path);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::optional<peer::FilePieceAnswer> piece(const std::string& path, long offset, long length) {
        return peer::parse_file_piece_answer(only(ask(peer::file_piece_query(path, offset, length))));
    }
    static std::string md5(const std::string& bytes) {
        DigestState state;
        return digest_hex(digest_of(state, bytes.data(), bytes.size(), 0));
    }

    std::string content;
};

TEST_F(FilePieceTest, ReadsAClampedPieceFromTheRoundedOffset) {
    auto got = piece("data.bin", 37, 5000);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->found);
    EXPECT_EQ(got->size, 5000);
    EXPECT_EQ(got->offset, 32);
    EXPECT_FALSE(got->short_read);
    EXPECT_EQ(got->bytes_read, 2048);
    EXPECT_EQ(got->digest, md5(content.substr(32, 2048)));

    got = piece("data.bin", 100, 3);  // at least 16 bytes
    ASSERT_TRUE(got);
    EXPECT_EQ(got->offset, 96);
    EXPECT_EQ(got->bytes_read, 16);
    EXPECT_EQ(got->digest, md5(content.substr(96, 16)));
}

TEST_F(FilePieceTest, ShortReadsEmptyFilesAndOffsetsPastTheEnd) {
    auto got = piece("sub dir/small.txt", 0, 100);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size, 19);
    EXPECT_TRUE(got->short_read);
    EXPECT_EQ(got->bytes_read, 19);
    EXPECT_EQ(got->digest, md5("0123456789abcdefXYZ"));

    got = piece("empty.txt", 0, 100);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->found);
    EXPECT_EQ(got->size, 0);
    EXPECT_EQ(got->bytes_read, 0);

    got = piece("data.bin", 9000, 16);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->offset, 8992);
    EXPECT_TRUE(got->short_read);
    EXPECT_EQ(got->bytes_read, 0);
    EXPECT_TRUE(got->digest.empty());
}

TEST_F(FilePieceTest, PathsCannotLeaveTheStartDirectory) {
#if !defined(_WIN32)  // the Windows runtime makes no symbolic links: there the two are missing names
    ASSERT_EQ(symlink(platform.host_path("C:\\secret.txt").c_str(), platform.host_path("C:\\game\\link.txt").c_str()), 0);
    ASSERT_EQ(symlink(platform.host_path("C:\\").c_str(), platform.host_path("C:\\game\\up").c_str()), 0);
#endif
    const char* attempts[] = {
        "..\\secret.txt", "../secret.txt", "..\\/secret.txt", ".../secret.txt", "sub dir\\..\\..\\secret.txt",
        "C:\\secret.txt", "C:secret.txt", "c:/secret.txt", "\\secret.txt", "/secret.txt", "//secret.txt",
        "::\\secret.txt", "\\\\?\\C:\\secret.txt", "..\\gamer\\secret.txt", "link.txt", "up\\secret.txt",
        "sub dir", "", "missing.txt",
    };
    for (const char* path : attempts) {
        auto got = piece(path, 0, 100);
        ASSERT_TRUE(got) << path;
        EXPECT_FALSE(got->found) << path;
        EXPECT_EQ(got->path, path);
    }
    // Separators of either kind and colons still reach files inside.
    for (const char* path : {"sub dir\\small.txt", "sub dir/small.txt", "sub dir:small.txt", "./data.bin"}) {
        auto got = piece(path, 0, 16);
        ASSERT_TRUE(got) << path;
        EXPECT_TRUE(got->found) << path;
    }
}

TEST_F(FilePieceTest, TheServerPartOfThePathIsRewritten) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.txt", "C:\\game\\a.txt"},
        {"..\\x", "C:\\game\\_.\\x"},
        {"...", "C:\\game\\__."},
        {"/etc/passwd", "C:\\game\\_etc\\passwd"},
        {"C:\\x", "C:\\game\\C\\\\x"},
        {"a::b", "C:\\game\\a_\\b"},
    };
    for (const auto& [requested, expected] : cases) {
        char out[256];
        ASSERT_TRUE(server_file_path("C:\\game", requested, out, sizeof out)) << requested;
        EXPECT_STREQ(out, expected) << requested;
    }
    char small[16];
    EXPECT_FALSE(server_file_path("C:\\game", "a-long-file-name.txt", small, sizeof small));
}

TEST_F(FilePieceTest, DigestToolEchoesTheAnswer) {
    m().settings.log_md5_tool = 1;
    const peer::Bytes got = only(ask(peer::file_piece_query("empty.txt", 0, 16)));
    const std::string text(got.begin(), got.end() - 1);
    EXPECT_EQ(host.count_printed("Sent to server: " + text), 1);
}

}  // namespace
}  // namespace kx::test
