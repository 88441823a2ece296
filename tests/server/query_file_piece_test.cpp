// The file piece digest ('N'): what it reads, what it answers, that no path
// from the server leads out of the directory where the module started, and
// that no answer gives away a byte the server does not already know.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>

#include "server/keyed_fixture.h"
#include "server/query_answers.h"
#include "util/digest.h"

namespace kx::test {
namespace {

class FilePieceTest : public KeyedTest {
protected:
    void SetUp() override {
        KeyedTest::SetUp();
        ASSERT_STREQ(m().game_folder, "C:\\game");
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
    // The answer to one query; the list requests that a long run of queries
    // meets every 8 s are left aside.
    std::optional<peer::FilePieceAnswer> piece(const std::string& path, long offset, long length) {
        std::vector<peer::Bytes> got = ask(peer::file_piece_query(path, offset, length));
        std::erase_if(got, [](const peer::Bytes& b) { return peer::parse_cvar_list_request(b).has_value(); });
        return peer::parse_file_piece_answer(only(got));
    }
    std::string read_file(const std::string& requested) {
        std::ifstream in(platform.host_path(("C:\\game\\" + requested).c_str()), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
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
        ASSERT_TRUE(server_file_path(platform, "C:\\game", requested, out, sizeof out)) << requested;
        EXPECT_STREQ(out, expected) << requested;
    }
    char small[16];
    EXPECT_FALSE(server_file_path(platform, "C:\\game", "a-long-file-name.txt", small, sizeof small));
}

// The bytes a digest covers: whole 16-byte units from the rounded offset,
// the final partial unit only behind the whole unit before it, nothing
// without a whole unit. The module answers as the peer expects.
TEST_F(FilePieceTest, DigestsCoverWholeUnitsAndTheTailOnlyBehindOne) {
    write("C:\\game\\ten.bin", "0123456789");
    struct Case {
        const char* path;
        long offset, length;
        long covered_from;  // -1: no digest
        int count;
        bool short_read;
    };
    const Case cases[] = {
        {"data.bin", 0, 31, 0, 16, false},         // rounded down to one unit
        {"data.bin", 0, 32, 0, 32, false},
        {"data.bin", 40, 47, 32, 32, false},       // offset 32, two units
        {"data.bin", 4976, 16, 4976, 24, false},   // the last whole unit brings the 8-byte tail
        {"data.bin", 4984, 100, 4976, 24, true},   // the same piece: the offset rounds to 4976
        {"data.bin", 2944, 2048, 2944, 2056, false},  // 128 units reach the last one: tail included
        {"data.bin", 2928, 2048, 2928, 2048, false},  // they end one unit short of it
        {"data.bin", 4992, 100, -1, 0, true},      // inside the tail: no whole unit, no digest
        {"data.bin", 9000, 16, -1, 0, true},
        {"ten.bin", 0, 100, -1, 0, true},          // a file under one unit: its size only
        {"ten.bin", 0, 16, -1, 0, true},
        {"sub dir/small.txt", 0, 16, 0, 19, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.offset) + " " + std::to_string(c.length));
        const auto got = piece(c.path, c.offset, c.length);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->bytes_read, c.count);
        EXPECT_EQ(got->short_read, c.short_read);
        const std::string whole = read_file(c.path);
        EXPECT_EQ(got->digest, c.covered_from < 0 ? "" : md5(whole.substr(size_t(c.covered_from), size_t(c.count))));
        const peer::FilePieceAnswer expected =
            peer::expected_file_piece(peer::Bytes(whole.begin(), whole.end()), c.offset, c.length);
        EXPECT_EQ(got->offset, expected.offset);
        EXPECT_EQ(got->bytes_read, expected.bytes_read);
        EXPECT_EQ(got->short_read, expected.short_read);
        EXPECT_EQ(got->digest, expected.digest);
    }
}

// A server checking a game file against its own copy still covers every
// byte of it: whole units piece by piece, the tail with the last unit.
TEST_F(FilePieceTest, AServerCanStillCheckEveryByteOfAGameFile) {
    const peer::Bytes reference(content.begin(), content.end());
    for (long offset = 0; offset < long(content.size()); offset += 2048) {
        const auto got = piece("data.bin", offset, 2048);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->digest, peer::expected_file_piece(reference, offset, 2048).digest) << offset;
    }
    // One changed byte in the tail shows in the digest of the last piece.
    std::string changed = content;
    changed.back() = char(changed.back() + 1);
    write("C:\\game\\data.bin", changed);
    const auto got = piece("data.bin", 4096, 2048);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes_read, 5000 - 4096);
    EXPECT_NE(got->digest, peer::expected_file_piece(reference, 4096, 2048).digest);
}

// The attack: a server lengthens a piece one byte per query and guesses
// each next byte offline from the digest. It learns nothing: files in the
// module's home and configuration files are never found, and in any other
// file every length from 16 to 31 at one offset gives the same digest.
TEST_F(FilePieceTest, LengtheningAPieceByteByByteRecoversNothing) {
    write("C:\\game\\kx\\regname.dat", "Player1 secretpassword1\r\nPlayer2 hunter2\r\n");
    write("C:\\game\\baseq3\\q3config.cfg", "seta name \"Player1\"\r\nseta rcon_password \"hunter2\"\r\n");
    const std::string notes = "known header....seta rcon_password \"hunter2\"\r\nseta sv_hostname \"x\"\r\n";
    write("C:\\game\\baseq3\\notes.txt", notes);
#if !defined(_WIN32)
    ASSERT_EQ(symlink(platform.host_path("C:\\game\\kx\\regname.dat").c_str(),
                      platform.host_path("C:\\game\\names.txt").c_str()), 0);
#endif
    for (const char* refused : {"kx\\regname.dat", "kx/regname.dat", "KX\\REGNAME.DAT", "names.txt",
                                "baseq3\\q3config.cfg", "baseq3/Q3CONFIG.CFG", "baseq3\\q3config.cfg.",
                                "baseq3\\q3config.cfg . "}) {
        for (long length = 16; length <= 48; ++length) {
            const auto got = piece(refused, 0, length);
            ASSERT_TRUE(got) << refused;
            EXPECT_FALSE(got->found) << refused << " " << length;
        }
    }

    // Every unknown byte of the secret, with everything before it known.
    const size_t secret_at = notes.find("hunter2");
    int recovered = 0;
    for (size_t at = secret_at; at < secret_at + 7; ++at) {
        const long offset = long(at) - long(at) % 16;
        const auto got = piece("baseq3/notes.txt", offset, long(at) + 1 - offset);
        ASSERT_TRUE(got);
        for (int guess = 0; guess < 256; ++guess) {
            if (md5(notes.substr(size_t(offset), at - size_t(offset)) + char(guess)) == got->digest) ++recovered;
        }
    }
    EXPECT_EQ(recovered, 0);
    for (long offset : {0L, 16L, 32L, 48L}) {
        const auto first = piece("baseq3/notes.txt", offset, 16);
        ASSERT_TRUE(first);
        for (long length = 17; length <= 31; ++length) {
            EXPECT_EQ(piece("baseq3/notes.txt", offset, length)->digest, first->digest) << offset << " " << length;
        }
    }
}

TEST_F(FilePieceTest, DigestToolEchoesTheAnswer) {
    m().settings.log_md5_tool = 1;
    const peer::Bytes got = only(ask(peer::file_piece_query("empty.txt", 0, 16)));
    const std::string text(got.begin(), got.end() - 1);
    EXPECT_EQ(host.count_printed("Sent to server: " + text), 1);
}

}  // namespace
}  // namespace kx::test
