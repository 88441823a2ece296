#include "master/directory_merge.h"

#include <cstring>

#include "master/directory.h"
#include "master/directory_text.h"
#include "master/master_fixture.h"

namespace kx::test {
namespace {

FileRecord record(int version, uint32_t value, const char* d1 = kDigestA, const char* d2 = kDigestB) {
    FileRecord r;
    r.version = version;
    r.value = value;
    std::strcpy(r.digest_1, d1);
    std::strcpy(r.digest_2, d2);
    return r;
}

TEST(MergeFileRecord, ResultsInCheckAndApplyMode) {
    FileTable table;
    table.records[0] = record(5, 100);
    table.count = 1;
    // Same version: equal (digests ignoring case) is nothing new, any difference a conflict.
    EXPECT_EQ(merge_file_record(table, record(5, 100, "0123456789ABCDEF0123456789ABCDEF"), true), kMergeNothingNew);
    EXPECT_EQ(merge_file_record(table, record(5, 101), true), kMergeConflict);
    EXPECT_EQ(merge_file_record(table, record(5, 100, kDigestC), true), kMergeConflict);
    EXPECT_EQ(merge_file_record(table, record(5, 100, kDigestA, kDigestC), true), kMergeConflict);
    EXPECT_EQ(merge_file_record(table, record(6, 1), false), kMergeNew);
    EXPECT_EQ(table.count, 1);
    EXPECT_EQ(merge_file_record(table, record(6, 1), true), kMergeNew);
    EXPECT_EQ(table.count, 2);
    EXPECT_EQ(table.records[1].version, 6);
}

TEST(MergeFileRecord, FullTableLosesItsLowestVersion) {
    FileTable table;
    const int versions[kMaxFileRecords] = {30, 12, 40, 11, 50, 11, 60, 70};
    for (int i = 0; i < kMaxFileRecords; ++i) table.records[i] = record(versions[i], 1);
    table.count = kMaxFileRecords;
    EXPECT_EQ(merge_file_record(table, record(99, 7), true), kMergeNew);
    EXPECT_EQ(table.count, kMaxFileRecords);
    EXPECT_EQ(table.records[3].version, 99);  // the first of the two lowest
    EXPECT_EQ(table.records[5].version, 11);
}

TEST(MergeMirror, NeverBeyondTwoAndNoRepeats) {
    DirectoryEntry entry;
    MirrorRecord a;
    std::strcpy(a.name, "A.EXAMPLE.NET");
    std::strcpy(a.address, "10.0.0.1");
    EXPECT_EQ(merge_mirror(entry, a, false), kMergeNew);
    EXPECT_EQ(entry.mirror_count, 0);
    EXPECT_EQ(merge_mirror(entry, a, true), kMergeNew);
    MirrorRecord same_name = a;
    std::strcpy(same_name.name, "a.example.net");
    std::strcpy(same_name.address, "10.0.0.9");
    MirrorRecord same_address = a;
    std::strcpy(same_address.name, "other");
    EXPECT_EQ(merge_mirror(entry, same_name, true), kMergeNothingNew);
    EXPECT_EQ(merge_mirror(entry, same_address, true), kMergeNothingNew);
    MirrorRecord b;
    std::strcpy(b.name, "B");
    std::strcpy(b.address, "10.0.0.2");
    MirrorRecord c;
    std::strcpy(c.name, "C");
    std::strcpy(c.address, "10.0.0.3");
    EXPECT_EQ(merge_mirror(entry, b, true), kMergeNew);
    EXPECT_EQ(merge_mirror(entry, c, true), kMergeNothingNew);
    EXPECT_EQ(entry.mirror_count, 2);
}

class DirectoryMergeTest : public MasterTest {
protected:
    void SetUp() override { platform.make_directory("C:\\game\\kx"); }
    // Parses text into a fresh directory.
    std::unique_ptr<Directory> parsed(const std::string& text) {
        auto d = std::make_unique<Directory>();
        std::string copy = text;
        EXPECT_EQ(parse_directory(m(), copy.data(), copy.size() + 1, *d), nullptr);
        return d;
    }
    void set_directory(const std::string& text) { directory() = *parsed(text); }
    const FileTable& table(int entry, char kind, char platform_letter) {
        return directory().entries[entry].file_tables[file_table_index(kind, platform_letter)];
    }
};

TEST_F(DirectoryMergeTest, NewRecordsOfAKnownEntryOneTableAtATime) {
    set_directory(server_line(2, "a.example.net", 1, 5) + file_line('C', 'W', 1, "1", kDigestA, kDigestB));
    auto incoming = parsed(server_line(2, "ignored", 9) + file_line('C', 'W', 1, "1", kDigestA, kDigestB) +
                           file_line('C', 'W', 2, "2", kDigestA, kDigestB) +
                           file_line('C', 'W', 3, "3", kDigestA, kDigestB) +
                           file_line('A', 'W', 7, "7", kDigestA, kDigestB) + "<p> M m.example.net 4\r\n");
    EXPECT_EQ(merge_directory_entry(m(), incoming->entries[0], directory(), false), kMergeNew);
    EXPECT_EQ(table(0, 'C', 'W').count, 1);  // check mode changes no table
    EXPECT_EQ(merge_directory_entry(m(), incoming->entries[0], directory(), true), kMergeNew);
    EXPECT_EQ(table(0, 'C', 'W').count, 2);  // version 3 waits for a later update
    EXPECT_EQ(table(0, 'A', 'W').count, 1);
    EXPECT_EQ(directory().entries[0].mirror_count, 1);
    EXPECT_EQ(directory().entries[0].query_count, 0);
    EXPECT_STREQ(directory().entries[0].name, "A.EXAMPLE.NET");
    EXPECT_EQ(directory().entries[0].port, 1);
    EXPECT_EQ(merge_directory_entry(m(), incoming->entries[0], directory(), true), kMergeNew);
    EXPECT_EQ(table(0, 'C', 'W').count, 3);
    EXPECT_EQ(merge_directory_entry(m(), incoming->entries[0], directory(), true), kMergeNothingNew);
}

TEST_F(DirectoryMergeTest, UnknownEntryIsAppendedWhileThereIsRoom) {
    set_directory(server_line(2, "a.example.net", 1) + server_line(3, "b.example.net", 1) +
                  server_line(4, "c.example.net", 1));
    auto incoming = parsed(server_line(9, "new.example.net", 77) + server_line(10, "more.example.net", 78));
    EXPECT_EQ(merge_directory_entry(m(), incoming->entries[0], directory(), false), kMergeNew);
    EXPECT_EQ(directory().count, 3);
    EXPECT_EQ(merge_directory_entry(m(), incoming->entries[0], directory(), true), kMergeNew);
    ASSERT_EQ(directory().count, 4);
    EXPECT_STREQ(directory().entries[3].name, "NEW.EXAMPLE.NET");
    EXPECT_EQ(merge_directory_entry(m(), incoming->entries[1], directory(), true), kMergeNothingNew);
    EXPECT_EQ(directory().count, 4);
}

TEST_F(DirectoryMergeTest, ConflictWithAnotherEntryIsFoundInCheckMode) {
    set_directory(server_line(2, "a.example.net", 1) + file_line('A', 'L', 4, "4", kDigestA, kDigestB));
    auto incoming = parsed(server_line(3, "b.example.net", 1) + file_line('A', 'L', 4, "5", kDigestA, kDigestB));
    EXPECT_EQ(merge_directory_entry(m(), incoming->entries[0], directory(), false), kMergeConflict);
}

// ---- Imported files and received data ----------------------------------------

class DirectoryUpdateTest : public MasterTest {
protected:
    void SetUp() override {
        start_with_directory(std::string(kDirectoryHeading) + server_line(2, "a.example.net", 16567, 3) +
                             file_line('C', 'W', 1, "1", kDigestA, kDigestB) +
                             file_line('C', 'W', 2, "2", kDigestA, kDigestB));
        host.printed.clear();
        before_ = read_home("kxcl.db");
    }
    void receive(const std::string& text) {
        route(peer::directory_datagram(tag(), text));
    }
    int c_w_count() { return directory().entries[0].file_tables[file_table_index('C', 'W')].count; }

    std::string before_;
};

TEST_F(DirectoryUpdateTest, ConflictingRecordStopsTheUpdateAndWritesNothing) {
    receive(server_line(5, "new.example.net", 1) + server_line(2, "a.example.net", 16567) +
            file_line('C', 'W', 2, "3", kDigestA, kDigestB) + file_line('C', 'L', 9, "9", kDigestA, kDigestB));
    EXPECT_TRUE(host.printed_contains("conflicting file record"));
    EXPECT_FALSE(host.printed_contains("directory updated"));
    EXPECT_EQ(read_home("kxcl.db"), before_);
    // The entry merged before the conflict stays merged.
    EXPECT_EQ(directory().count, 2);
    EXPECT_EQ(directory().entries[0].file_tables[file_table_index('C', 'L')].count, 0);
}

TEST_F(DirectoryUpdateTest, ReceivedDataIsMergedAndWritten) {
    receive(server_line(2, "a.example.net", 16567) + file_line('C', 'W', 3, "3", kDigestA, kDigestB));
    EXPECT_EQ(c_w_count(), 3);
    EXPECT_EQ(host.count_printed("directory updated"), 1);
    const std::string file = read_home("kxcl.db");
    EXPECT_NE(file.find("<p> F C W 3 3 "), std::string::npos);
    EXPECT_NE(file.find("<p> S 2 A.EXAMPLE.NET 16567 0\r\n"), std::string::npos);  // count reset

    // Within 4 s the notice is not repeated; later it is.
    platform.advance(4000);
    receive(server_line(2, "a.example.net", 16567) + file_line('C', 'W', 4, "4", kDigestA, kDigestB));
    EXPECT_EQ(host.count_printed("directory updated"), 1);
    EXPECT_EQ(c_w_count(), 4);
    platform.advance(1);
    receive(server_line(2, "a.example.net", 16567));
    EXPECT_EQ(host.count_printed("directory updated"), 2);
}

TEST_F(DirectoryUpdateTest, OnlyTheFirst1400BytesAreRead) {
    std::string text = server_line(2, "a.example.net", 16567);
    text += std::string(1400 - text.size() - 4 - 40, ' ');
    text += file_line('C', 'W', 3, "3", kDigestA, kDigestB);  // starts inside, ends beyond byte 1400
    text += file_line('C', 'W', 4, "4", kDigestA, kDigestB);
    text += std::string(2000 - text.size(), ' ');
    ASSERT_EQ(text.size(), 2000u);
    receive(text);
    EXPECT_EQ(c_w_count(), 2);  // the cut record has no valid digest; the next is beyond
    std::string fits = server_line(2, "a.example.net", 16567) + file_line('C', 'W', 5, "5", kDigestA, kDigestB);
    fits += std::string(2000 - fits.size(), ' ');
    receive(fits);
    EXPECT_EQ(c_w_count(), 3);
}

TEST_F(DirectoryUpdateTest, DataScrambledWithAnotherTagIsNotTaken) {
    route(peer::directory_datagram("not the tag", server_line(7, "x.example.net", 1)));
    EXPECT_EQ(directory().count, 1);
}

TEST_F(DirectoryUpdateTest, PendingFileIsImportedOnceDeletedAndWritten) {
    write_home("kxcldb.new", server_line(2, "a.example.net", 16567) + file_line('C', 'W', 3, "3", kDigestA, kDigestB));
    host.server_address = "10.0.0.5:960";
    cycles(2);
    EXPECT_FALSE(home_exists("kxcldb.new"));
    EXPECT_EQ(c_w_count(), 3);
    EXPECT_TRUE(host.printed_contains("directory updated"));
    EXPECT_NE(read_home("kxcl.db").find("<p> F C W 3 3 "), std::string::npos);
    // Once per loaded module: a later file stays where it is.
    write_home("kxcldb.new", server_line(2, "a.example.net", 16567) + file_line('C', 'W', 4, "4", kDigestA, kDigestB));
    cycles(4);
    EXPECT_TRUE(home_exists("kxcldb.new"));
    EXPECT_EQ(c_w_count(), 3);
}

TEST_F(DirectoryUpdateTest, PendingFileInTheSubdirectoryWhenNoneInHome) {
    platform.make_directory("C:\\game\\kx\\htm");
    write_home("htm/kxcldb.new", server_line(9, "n.example.net", 16567));
    EXPECT_EQ(import_directory_file(m(), "C:\\game\\kx\\kxcldb.new"), 0);
    import_pending_directory(m(), host.record());
    EXPECT_FALSE(home_exists("htm/kxcldb.new"));
    EXPECT_EQ(directory().count, 2);
}

TEST_F(DirectoryUpdateTest, NoImportInLanMode) {
    m().settings.lan = 1;
    write_home("kxcldb.new", server_line(9, "n.example.net", 16567));
    import_pending_directory(m(), host.record());
    EXPECT_TRUE(home_exists("kxcldb.new"));
    EXPECT_EQ(directory().count, 1);
}

TEST_F(DirectoryUpdateTest, ImportRetriesWithoutTheLastCharacterAndPrintsParseErrors) {
    write_home("kxcldb.new", server_line(9, "n.example.net", 16567) + std::string(1, '\0'));
    EXPECT_EQ(import_directory_file(m(), "C:\\game\\kx\\kxcldb.newX"), 1);
    EXPECT_FALSE(home_exists("kxcldb.new"));
    EXPECT_TRUE(host.printed_contains(kCorruptedDataText));
    EXPECT_EQ(directory().count, 1);
    EXPECT_EQ(read_home("kxcl.db"), before_);
}

}  // namespace
}  // namespace kx::test
