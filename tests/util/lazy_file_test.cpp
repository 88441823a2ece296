#include "util/lazy_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/fake/fake_platform.h"
#include "util/digest.h"

namespace kx {
namespace {

constexpr const char* kNoBytesDigest = "D41D8CD98F00B204E9800998ECF8427E";

// Files are placed and inspected through the fake platform's host paths.
class LazyFileTest : public ::testing::Test {
protected:
    void put(const char* module_path, const std::string& content) {
        const std::filesystem::path host = platform_.host_path(module_path);
        std::filesystem::create_directories(host.parent_path());
        std::ofstream(host, std::ios::binary) << content;
    }

    std::string contents(const char* module_path) {
        std::ifstream in(platform_.host_path(module_path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    FakePlatform platform_;
};

TEST_F(LazyFileTest, FormatsPathWithBackslashesAndFindsTheFile) {
    put("C:\\game\\kx\\data.txt", "payload");
    LazyFile file(platform_, "rb", "%s/kx/%s", "C:\\game", "data.txt");
    EXPECT_STREQ(file.path(), "C:\\game\\kx\\data.txt");
    EXPECT_FALSE(file.is_open());  // nothing happens before the first use

    char buffer[16] = {};
    EXPECT_EQ(file.read(buffer, sizeof buffer - 1), 7);
    EXPECT_STREQ(buffer, "payload");
}

TEST_F(LazyFileTest, PathIsCutTo255Characters) {
    const std::string long_name(300, 'n');
    LazyFile file(platform_, "rb", "dir/%s", long_name.c_str());
    EXPECT_EQ(std::string(file.path()), "dir\\" + long_name.substr(0, 251));
}

TEST_F(LazyFileTest, SizeRewindsSoReadStartsAtTheBeginning) {
    put("sized.bin", "0123456789");
    LazyFile file(platform_, "rb", "sized.bin");
    EXPECT_EQ(file.size(false), 10);
    EXPECT_TRUE(file.is_open());
    char buffer[4] = {};
    EXPECT_EQ(file.read(buffer, 3), 3);
    EXPECT_STREQ(buffer, "012");
}

TEST_F(LazyFileTest, SizeWithCloseAfterClosesAndNextReadReopens) {
    put("sized.bin", "0123456789");
    LazyFile file(platform_, "rb", "sized.bin");
    EXPECT_EQ(file.size(true), 10);
    EXPECT_FALSE(file.is_open());
    char buffer[4] = {};
    EXPECT_EQ(file.read(buffer, 3), 3);
    EXPECT_STREQ(buffer, "012");
}

TEST_F(LazyFileTest, ReadLineStripsEveryTrailingCarriageReturnAndLineFeed) {
    put("lines.txt", "one\r\ntwo\n\r\nthree\r\r\nlast");
    LazyFile file(platform_, "rb", "lines.txt");
    char line[32];
    const char* expected[] = {"one", "two", "", "three", "last"};
    for (const char* want : expected) {
        ASSERT_EQ(file.read_line(line, sizeof line, true), 1) << want;
        EXPECT_STREQ(line, want);
    }
    EXPECT_EQ(file.lines_read(), 5);
    EXPECT_EQ(file.read_line(line, sizeof line, true), 0);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(file.lines_read(), 5);
}

TEST_F(LazyFileTest, ReadLineWithoutStripKeepsEndingAndSplitsLongLines) {
    put("lines.txt", "abcdef\r\n");
    LazyFile file(platform_, "rb", "lines.txt");
    char line[5];
    ASSERT_EQ(file.read_line(line, sizeof line, false), 1);
    EXPECT_STREQ(line, "abcd");  // size - 1 characters
    ASSERT_EQ(file.read_line(line, sizeof line, false), 1);
    EXPECT_STREQ(line, "ef\r\n");
    EXPECT_EQ(file.read_line(line, 0, false), 0);
}

// A buffer with no room for a character reads nothing and opens nothing: a
// write mode would otherwise empty the file.
TEST_F(LazyFileTest, ReadLineWithoutRoomLeavesTheFileAlone) {
    put("kept.txt", "line\r\n");
    for (int size : {1, 0, -1}) {
        LazyFile file(platform_, "wb", "kept.txt");
        char line[4] = "xyz";
        EXPECT_EQ(file.read_line(line, size, true), 0) << size;
        EXPECT_FALSE(file.is_open()) << size;
        EXPECT_EQ(line[0], size == 1 ? '\0' : 'x') << size;
        EXPECT_EQ(file.lines_read(), 0);
    }
    EXPECT_EQ(contents("kept.txt"), "line\r\n");
}

// Every operation's answer when the file cannot be opened.
TEST_F(LazyFileTest, MissingFileResults) {
    LazyFile file(platform_, "rb", "missing\\nothing.bin");
    char buffer[40] = "untouched";
    EXPECT_EQ(file.read(buffer, 4), -1);
    EXPECT_EQ(file.write("x", 1, false), -1);
    EXPECT_EQ(file.seek(0, SeekOrigin::start), -1);
    EXPECT_EQ(file.size(false), 0);
    EXPECT_EQ(file.print("%d", 5), 0);
    EXPECT_EQ(file.read_line(buffer, sizeof buffer, true), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(file.digest_file(buffer), 1);
    EXPECT_STREQ(buffer, kNoBytesDigest);
    EXPECT_EQ(file.close(), 1);
}

TEST_F(LazyFileTest, FailedOpenIsRetriedByTheNextOperation) {
    LazyFile file(platform_, "rb", "late.txt");
    char buffer[8] = {};
    EXPECT_EQ(file.read(buffer, 4), -1);
    put("late.txt", "here");
    EXPECT_EQ(file.read(buffer, 4), 4);
    EXPECT_STREQ(buffer, "here");
}

TEST_F(LazyFileTest, WriteCloseAfterAndPrintReachTheFile) {
    ASSERT_TRUE(platform_.make_directory("out"));
    LazyFile file(platform_, "wb", "out/written.txt");
    EXPECT_EQ(file.write("abc", 3, true), 3);
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(contents("out\\written.txt"), "abc");

    LazyFile log(platform_, "ab", "out/written.txt");
    EXPECT_EQ(log.write("abc", 0, false), 0);
    EXPECT_EQ(log.print("%s=%d\n", "value", 42), 9);
    EXPECT_EQ(log.close(), 1);
    EXPECT_EQ(contents("out\\written.txt"), "abcvalue=42\n");
}

TEST_F(LazyFileTest, SeekFromEachOrigin) {
    put("seek.bin", "0123456789");
    LazyFile file(platform_, "rb", "seek.bin");
    char c = 0;
    EXPECT_EQ(file.seek(4, SeekOrigin::start), 1);
    file.read(&c, 1);
    EXPECT_EQ(c, '4');
    EXPECT_EQ(file.seek(2, SeekOrigin::current), 1);
    file.read(&c, 1);
    EXPECT_EQ(c, '7');
    EXPECT_EQ(file.seek(-1, SeekOrigin::end), 1);
    file.read(&c, 1);
    EXPECT_EQ(c, '9');
    EXPECT_EQ(file.seek(-20, SeekOrigin::start), 0);
}

// Larger than one 2048-byte piece, and digested from the start even after a
// partial read.
TEST_F(LazyFileTest, DigestFileCoversWholeContentFromTheStart) {
    std::string content(5000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 31 + 7);
    put("big.bin", content);
    LazyFile file(platform_, "rb", "big.bin");
    char skip[100];
    file.read(skip, sizeof skip);
    char result[33];
    EXPECT_EQ(file.digest_file(result), 1);
    EXPECT_STREQ(result, "737E8D6936EB9EEA5A227F693AA115A1");
}

TEST_F(LazyFileTest, CloseThenReuseReopensAndResetsLineCount) {
    put("lines.txt", "first\nsecond\n");
    LazyFile file(platform_, "rb", "lines.txt");
    char line[16];
    file.read_line(line, sizeof line, true);
    file.read_line(line, sizeof line, true);
    EXPECT_EQ(file.lines_read(), 2);
    EXPECT_EQ(file.close(), 1);
    EXPECT_EQ(file.close(), 1);  // nothing open now
    ASSERT_EQ(file.read_line(line, sizeof line, true), 1);
    EXPECT_STREQ(line, "first");
    EXPECT_EQ(file.lines_read(), 1);
}

}  // namespace
}  // namespace kx
