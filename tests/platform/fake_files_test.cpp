// The fake platform's files behave alike on the disk and in memory for
// everything the module does with them; the memory store also takes
// snapshots and puts them back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fake/fake_platform.h"

namespace kx {
namespace {

std::string read_all(std::FILE* file) {
    std::string text;
    char buffer[64];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    return text;
}

// The content of a file, or "(none)" when it cannot be opened.
std::string content(FakePlatform& platform, const char* path) {
    std::FILE* file = platform.open_file(path, "rb");
    if (file == nullptr) return "(none)";
    std::string text = read_all(file);
    std::fclose(file);
    return text;
}

bool write(FakePlatform& platform, const char* path, const char* mode, const std::string& text) {
    std::FILE* file = platform.open_file(path, mode);
    if (file == nullptr) return false;
    const bool whole = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && whole;
}

class FakeFilesTest : public ::testing::TestWithParam<FakeFiles> {
protected:
    void SetUp() override {
        if (GetParam() == FakeFiles::in_memory && !MemoryFiles::available()) {
            GTEST_SKIP() << "this C library cannot keep files in memory";
        }
        platform_ = std::make_unique<FakePlatform>(GetParam());
        ASSERT_TRUE(platform_->make_directory("kx"));
    }

    std::unique_ptr<FakePlatform> platform_;
};

TEST_P(FakeFilesTest, FoldersHoldFilesAndNothingIsMadeWithoutOne) {
    FakePlatform& p = *platform_;
    EXPECT_TRUE(p.make_directory("kx"));  // it exists
    EXPECT_FALSE(p.make_directory("none\\deeper"));
    EXPECT_EQ(p.open_file("none\\x.dat", "wb"), nullptr);
    EXPECT_FALSE(p.replace_file("none\\x.dat", "x", 1));
    EXPECT_EQ(p.open_file("kx\\missing.dat", "rb"), nullptr);
    EXPECT_EQ(p.open_file("kx", "wb"), nullptr) << "a folder is in its place";
    EXPECT_FALSE(p.remove_file("kx")) << "only files are removed";
    EXPECT_FALSE(p.make_writable("kx\\missing.dat"));

    ASSERT_TRUE(write(p, "kx\\b.dat", "wb", "bee"));
    ASSERT_TRUE(p.make_directory("kx\\sub"));
    ASSERT_TRUE(write(p, "kx\\sub\\deep.dat", "wb", "deep"));
    ASSERT_TRUE(write(p, "kx\\a.dat", "wb", "a"));
    EXPECT_TRUE(p.make_writable("kx\\a.dat"));
    EXPECT_FALSE(p.make_directory("kx\\a.dat")) << "a file is in its place";
    std::vector<FolderEntry> entries;
    bool more = true;
    ASSERT_TRUE(p.list_folder("C:\\game\\kx", entries, 10, more));
    std::vector<std::string> names;
    for (const FolderEntry& entry : entries) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.dat", "b.dat", "sub"}));
    EXPECT_FALSE(more);
    ASSERT_TRUE(p.list_folder("kx", entries, 2, more));
    EXPECT_TRUE(more);
    EXPECT_FALSE(p.list_folder("kx\\a.dat", entries, 10, more));

    EXPECT_TRUE(p.file_inside("C:\\game", "kx\\sub\\deep.dat"));
    EXPECT_FALSE(p.file_inside("C:\\game\\kx\\sub", "kx\\a.dat"));
    EXPECT_FALSE(p.file_inside("C:\\game", "kx\\sub")) << "a folder is no file";
    EXPECT_FALSE(p.file_inside("C:\\game\\k", "kx\\a.dat")) << "a name that only begins alike";

    EXPECT_TRUE(p.remove_file("kx\\a.dat"));
    EXPECT_FALSE(p.remove_file("kx\\a.dat"));
    EXPECT_EQ(content(p, "kx\\a.dat"), "(none)");
}

TEST_P(FakeFilesTest, StreamsReadWriteAppendAndSeekAsStdioDoes) {
    FakePlatform& p = *platform_;
    ASSERT_TRUE(write(p, "kx\\f.dat", "wb", "0123456789"));
    ASSERT_TRUE(write(p, "kx\\f.dat", "ab", "AB"));
    EXPECT_EQ(content(p, "kx\\f.dat"), "0123456789AB");

    std::FILE* file = p.open_file("kx\\f.dat", "r+b");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fseek(file, 3, SEEK_SET), 0);
    std::fputs("xy", file);
    ASSERT_EQ(std::fseek(file, -2, SEEK_END), 0);
    EXPECT_EQ(std::ftell(file), 10);
    char two[3] = {};
    EXPECT_EQ(std::fread(two, 1, 2, file), 2u);
    EXPECT_STREQ(two, "AB");
    EXPECT_EQ(std::fread(two, 1, 2, file), 0u);
    EXPECT_TRUE(std::feof(file));
    EXPECT_NE(std::fseek(file, -20, SEEK_CUR), 0) << "no position before the start";
    ASSERT_EQ(std::fseek(file, 14, SEEK_SET), 0);
    std::fputc('!', file);  // past the end: the gap reads as NULs
    std::fclose(file);
    EXPECT_EQ(content(p, "kx\\f.dat"), std::string("012xy56789AB\0\0!", 15));

    // Appending goes to the end wherever the stream was moved to.
    file = p.open_file("kx\\f.dat", "a+b");
    ASSERT_NE(file, nullptr);
    std::fseek(file, 0, SEEK_SET);
    std::fputc('$', file);
    std::fclose(file);
    EXPECT_EQ(content(p, "kx\\f.dat").back(), '$');

    // A stream opened for reading takes no writes, and "wb" empties a file.
    file = p.open_file("kx\\f.dat", "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fputc('x', file), EOF);
    std::fclose(file);
    ASSERT_TRUE(write(p, "kx\\f.dat", "wb", ""));
    EXPECT_EQ(content(p, "kx\\f.dat"), "");
}

TEST_P(FakeFilesTest, OpenStreamsKeepWhatWasReplacedOrRemovedUnderThem) {
#ifdef _WIN32
    // Windows refuses to replace or remove a file a stream holds open; the memory
    // store stands in for POSIX disks only, so there is nothing to agree with here.
    GTEST_SKIP() << "Windows keeps open files in place";
#endif
    FakePlatform& p = *platform_;
    ASSERT_TRUE(write(p, "kx\\r.dat", "wb", "old"));
    std::FILE* reader = p.open_file("kx\\r.dat", "rb");
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(p.replace_file("kx\\r.dat", "new", 3));
    EXPECT_EQ(content(p, "kx\\r.dat"), "new");
    EXPECT_EQ(read_all(reader), "old");
    std::fclose(reader);

    reader = p.open_file("kx\\r.dat", "rb");
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(p.remove_file("kx\\r.dat"));
    EXPECT_EQ(read_all(reader), "new");
    std::fclose(reader);
}

TEST_P(FakeFilesTest, StreamsShareWhatIsFlushedAndAFailedReplaceKeepsTheOld) {
    FakePlatform& p = *platform_;
    // Two streams on one file: what one flushed, the other reads.
    ASSERT_TRUE(write(p, "kx\\s.dat", "wb", ""));
    std::FILE* writer = p.open_file("kx\\s.dat", "ab");
    std::FILE* reader = p.open_file("kx\\s.dat", "rb");
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(reader, nullptr);
    std::fputs("line", writer);
    std::fflush(writer);
    EXPECT_EQ(read_all(reader), "line");
    std::fclose(writer);
    std::fclose(reader);

    p.set_replace_fault("kx\\s.dat", 2);
    EXPECT_FALSE(p.replace_file("kx\\s.dat", "other", 5));
    EXPECT_EQ(content(p, "kx\\s.dat"), "line") << "a failed replace leaves the old file";
}

INSTANTIATE_TEST_SUITE_P(Stores, FakeFilesTest, ::testing::Values(FakeFiles::on_disk, FakeFiles::in_memory),
                         [](const ::testing::TestParamInfo<FakeFiles>& info) {
                             return info.param == FakeFiles::on_disk ? "OnDisk" : "InMemory";
                         });

TEST(MemoryFilesTest, NothingReachesTheDiskAndSnapshotsPutEverythingBack) {
    if (!MemoryFiles::available()) GTEST_SKIP() << "this C library cannot keep files in memory";
    FakePlatform p(FakeFiles::in_memory);
    MemoryFiles& files = *p.memory_files();
    ASSERT_TRUE(p.make_directory("kx"));
    ASSERT_TRUE(write(p, "kx\\kept.dat", "wb", "kept"));
    const MemoryFiles::Snapshot before = files.snapshot();
    EXPECT_FALSE(std::filesystem::exists(p.root())) << "nothing of the store is on the disk";

    std::FILE* open = p.open_file("kx\\kept.dat", "ab");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(files.open_streams(), 1);
    ASSERT_TRUE(write(p, "kx\\kept.dat", "wb", "changed"));
    ASSERT_TRUE(p.make_directory("kx\\new"));
    ASSERT_TRUE(write(p, "kx\\new\\n.dat", "wb", "n"));
    files.restore(before);
    EXPECT_TRUE(files.snapshot() == before);
    EXPECT_EQ(content(p, "kx\\kept.dat"), "kept");
    EXPECT_EQ(content(p, "kx\\new\\n.dat"), "(none)");
    EXPECT_FALSE(p.make_directory("kx\\new\\deeper")) << "the folder went with the snapshot";

    // A stream left open writes to a file that is no longer there.
    std::fputs("late", open);
    std::fclose(open);
    EXPECT_EQ(files.open_streams(), 0);
    EXPECT_EQ(content(p, "kx\\kept.dat"), "kept");
}

}  // namespace
}  // namespace kx
