#include "master/directory_text.h"

#include <cstring>

#include "master/directory.h"
#include "master/master_fixture.h"
#include "util/text.h"

namespace kx::test {
namespace {

class DirectoryTextTest : public MasterTest {
protected:
    // Parses text (its NUL counted) into parsed.
    const char* parse(std::string text) {
        buffer_ = text;
        return parse_directory(m(), buffer_.data(), buffer_.size() + 1, *parsed);
    }
    const FileTable& table(int entry, char kind, char platform) {
        return parsed->entries[entry].file_tables[file_table_index(kind, platform)];
    }
    std::string written(const Directory& d) {
        platform.make_directory("C:\\game\\kx");
        write_directory(m(), "C:\\game\\kx\\out.db", d);
        return read_home("out.db");
    }

    std::unique_ptr<Directory> parsed = std::make_unique<Directory>();
    std::string buffer_;
};

TEST_F(DirectoryTextTest, ServerMirrorAndFileRecordsAreRead) {
    ASSERT_EQ(parse("junk before the first marker " + server_line(7, "one.example.net", 16600, 3) +
                    "<p> M mirror.example.net 16601\r\n" +
                    file_line('C', 'W', 1290, "1f0a", kDigestA, kDigestB)),
              nullptr);
    ASSERT_EQ(parsed->count, 1);
    const DirectoryEntry& e = parsed->entries[0];
    EXPECT_EQ(e.number, 7);
    EXPECT_STREQ(e.name, "ONE.EXAMPLE.NET");
    EXPECT_EQ(e.port, 16600);
    EXPECT_EQ(e.query_count, 3);
    EXPECT_STREQ(e.address, "");  // the empty cache does not know the name
    ASSERT_EQ(e.mirror_count, 1);
    EXPECT_STREQ(e.mirrors[0].name, "MIRROR.EXAMPLE.NET");
    EXPECT_EQ(e.mirrors[0].port, 16601);
    ASSERT_EQ(table(0, 'C', 'W').count, 1);
    const FileRecord& r = table(0, 'C', 'W').records[0];
    EXPECT_EQ(r.version, 1290);
    EXPECT_EQ(r.value, 0x1F0Au);
    EXPECT_STREQ(r.digest_1, "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_STREQ(r.digest_2, kDigestB);
}

TEST_F(DirectoryTextTest, LowerCaseRecordsReadLikeUpperCaseAndAreWrittenUpperCase) {
    ASSERT_EQ(parse("<p> s 7 one.example.net 16600 0\r\n<p> f a w 5 ff " + std::string(kDigestA) + " " +
                    std::string(kDigestA) + "\r\n<p> m mirror.example.net 1\r\n"),
              nullptr);
    ASSERT_EQ(parsed->count, 1);
    EXPECT_STREQ(parsed->entries[0].name, "ONE.EXAMPLE.NET");
    EXPECT_EQ(table(0, 'A', 'W').count, 1);
    EXPECT_EQ(parsed->entries[0].mirror_count, 1);
    const std::string file = written(*parsed);
    EXPECT_NE(file.find("<p> S 7 ONE.EXAMPLE.NET 16600 0\r\n"), std::string::npos);
    EXPECT_NE(file.find("<p> M MIRROR.EXAMPLE.NET 1\r\n"), std::string::npos);
    EXPECT_NE(file.find("<p> F A W 5 FF 0123456789ABCDEF0123456789ABCDEF"), std::string::npos);
}

TEST_F(DirectoryTextTest, RecordOfNumberZeroKeepsOnlyItsNumber) {
    ASSERT_EQ(parse(server_line(0, "zero.example.net", 16567, 9)), nullptr);
    ASSERT_EQ(parsed->count, 1);
    EXPECT_EQ(parsed->entries[0].number, 0);
    EXPECT_STREQ(parsed->entries[0].name, "");
    EXPECT_STREQ(parsed->entries[0].address, "");
    EXPECT_EQ(parsed->entries[0].port, 0);
    EXPECT_EQ(parsed->entries[0].query_count, 0);
}

TEST_F(DirectoryTextTest, SecondServerWithKnownNumberFeedsTheFirst) {
    ASSERT_EQ(parse(server_line(3, "first.example.net", 1) + server_line(4, "other.example.net", 2) +
                    server_line(3, "second.example.net", 3, 8) + "<p> M m.example.net 5\r\n" +
                    file_line('S', 'L', 2, "1", kDigestA, kDigestB)),
              nullptr);
    ASSERT_EQ(parsed->count, 2);
    const DirectoryEntry& first = parsed->entries[0];
    EXPECT_STREQ(first.name, "FIRST.EXAMPLE.NET");
    EXPECT_EQ(first.port, 1);
    EXPECT_EQ(first.query_count, 0);
    EXPECT_EQ(first.mirror_count, 1);
    EXPECT_EQ(table(0, 'S', 'L').count, 1);
    EXPECT_EQ(parsed->entries[1].mirror_count, 0);
}

TEST_F(DirectoryTextTest, PlatformKSurvivesTheParseButIsNotWritten) {
    ASSERT_EQ(parse(server_line(2, "a.example.net", 1) + file_line('A', 'K', 9, "10", kDigestA, kDigestB) +
                    file_line('A', 'W', 9, "10", kDigestA, kDigestB)),
              nullptr);
    EXPECT_EQ(table(0, 'A', 'K').count, 1);
    const std::string file = written(*parsed);
    EXPECT_EQ(file.find(" K 9 "), std::string::npos);
    EXPECT_NE(file.find("<p> F A W 9 10 "), std::string::npos);
}

TEST_F(DirectoryTextTest, FileRecordRules) {
    const std::string d31 = std::string(kDigestA).substr(0, 31);
    const std::string d33 = std::string(kDigestA) + "0";
    ASSERT_EQ(parse(server_line(2, "a.example.net", 1) +
                    file_line('C', 'W', 1, "1", kDigestA, d31) +    // not counted
                    file_line('C', 'W', 2, "2", d33, kDigestB) +    // not counted
                    file_line('C', 'W', 3, "3", "0123456789abcdef0123456789abcdeg", kDigestB) +
                    file_line('C', 'W', 4, "4", kDigestA, kDigestB) +
                    file_line('C', 'W', 4, "5", kDigestB, kDigestA) +  // same version: the first stays
                    file_line('X', 'W', 5, "6", kDigestA, kDigestB) +  // unknown kind
                    file_line('C', 'Q', 6, "7", kDigestA, kDigestB) +  // unknown platform
                    "<p> F C\r\n"),
              nullptr);
    const FileTable& t = table(0, 'C', 'W');
    ASSERT_EQ(t.count, 1);
    EXPECT_EQ(t.records[0].version, 4);
    EXPECT_EQ(t.records[0].value, 4u);
    for (int i = 0; i < kFileTableCount; ++i) {
        if (i != file_table_index('C', 'W')) {
            EXPECT_EQ(parsed->entries[0].file_tables[i].count, 0) << i;
        }
    }
}

TEST_F(DirectoryTextTest, LimitsOnServersMirrorsAndFiles) {
    std::string text;
    for (int n = 2; n <= 6; ++n) text += server_line(n, "s" + std::to_string(n) + ".example.net", n);
    text += "<p> M late.example.net 1\r\n";  // belongs to the fifth server: dropped
    text += server_line(2, "again", 0);
    for (int i = 0; i < 5; ++i) text += "<p> M m" + std::to_string(i % 4) + ".example.net 1\r\n";
    for (int v = 1; v <= 10; ++v) text += file_line('A', 'M', v, "1", kDigestA, kDigestB);
    ASSERT_EQ(parse(text), nullptr);
    EXPECT_EQ(parsed->count, 4);
    EXPECT_EQ(parsed->entries[0].mirror_count, 3);
    EXPECT_EQ(table(0, 'A', 'M').count, 8);
    EXPECT_EQ(table(0, 'A', 'M').records[7].version, 8);
}

TEST_F(DirectoryTextTest, NamesWithoutDotAndSignedNumbers) {
    ASSERT_EQ(parse("<p>   \tS -5 localmaster +16567 -2\r\n\r\n<p> S 6 \"10.0.0.7\" 12x 1\r\n"), nullptr);
    ASSERT_EQ(parsed->count, 2);
    EXPECT_EQ(parsed->entries[0].number, -5);
    EXPECT_STREQ(parsed->entries[0].address, "127.0.0.1");
    EXPECT_EQ(parsed->entries[0].port, 16567);
    EXPECT_EQ(parsed->entries[0].query_count, -2);
    EXPECT_STREQ(parsed->entries[1].address, "10.0.0.7");  // a dotted name is its own address
    EXPECT_EQ(parsed->entries[1].port, 12);
}

TEST_F(DirectoryTextTest, NulInsideTheTextIsRefusedAndChangesNothing) {
    parse(server_line(2, "a.example.net", 1));
    std::string text = server_line(9, "b.example.net", 1) + std::string(1, '\0') + "x";
    EXPECT_STREQ(parse_directory(m(), text.data(), text.size() + 1, *parsed), kCorruptedDataText);
    EXPECT_EQ(parsed->count, 1);
    EXPECT_EQ(parsed->entries[0].number, 2);
    std::string no_nul = "abc";
    EXPECT_STREQ(parse_directory(m(), no_nul.data(), 2, *parsed), kCorruptedDataText);
}

TEST_F(DirectoryTextTest, WrittenFileReadsBackTheSame) {
    ASSERT_EQ(parse(server_line(2, "a.example.net", 16567, 4) + "<p> M b.example.net 7\r\n" +
                    file_line('C', 'W', 1290, "ABCDEF12", kDigestA, kDigestB) +
                    file_line('S', 'M', 3, "0", kDigestB, kDigestC) + server_line(5, "c.example.net", 1)),
              nullptr);
    const std::string first = written(*parsed);
    EXPECT_EQ(first.rfind(kDirectoryHeading, 0), 0u);
    auto again = std::make_unique<Directory>();
    std::string copy = first;
    ASSERT_EQ(parse_directory(m(), copy.data(), copy.size() + 1, *again), nullptr);
    EXPECT_EQ(written(*again), first);
    EXPECT_EQ(again->count, 2);
}

// ---- load_directory --------------------------------------------------------

class LoadDirectoryTest : public DirectoryTextTest {
protected:
    void load() {
        platform.make_directory("C:\\game\\kx");
        load_directory(m(), "C:\\game\\kx\\kxcl.db");
    }
    void expect_builtin_entries() {
        ASSERT_EQ(directory().count, 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(directory().entries[i].number, 2 + i);
            EXPECT_EQ(directory().entries[i].port, 16567);
            EXPECT_TRUE(equals_ignore_case(directory().entries[i].name, m().settings.master_names[i]));
        }
    }
};

TEST_F(LoadDirectoryTest, FileWithNulIsRewrittenFromTheBuiltInEntries) {
    write_home("kxcl.db", server_line(9, "x.example.net", 1) + std::string(1, '\0') + server_line(8, "y", 1));
    load();
    expect_builtin_entries();
    const std::string file = read_home("kxcl.db");
    EXPECT_EQ(file, written(directory()));
    EXPECT_NE(file.find("<p> S 2 MASTER1.KESTRIX.NET 16567 0\r\n"), std::string::npos);
    EXPECT_EQ(file.find("X.EXAMPLE.NET"), std::string::npos);
}

TEST_F(LoadDirectoryTest, MissingFileIsWrittenFromTheBuiltInEntries) {
    load();
    expect_builtin_entries();
    EXPECT_EQ(read_home("kxcl.db"), written(directory()));
}

TEST_F(LoadDirectoryTest, EmptyFileOrHeadingOnlyLeavesTheDirectoryEmptyAndTheFileAlone) {
    for (const std::string& content : {std::string(), std::string(kDirectoryHeading)}) {
        write_home("kxcl.db", content);
        load();
        EXPECT_EQ(directory().count, 0);
        EXPECT_EQ(read_home("kxcl.db"), content);
    }
}

TEST_F(LoadDirectoryTest, FileEntriesReplaceTheBuiltInOnes) {
    const std::string content = std::string(kDirectoryHeading) + server_line(7, "A.EXAMPLE.NET", 1, 2);
    write_home("kxcl.db", content);
    load();
    ASSERT_EQ(directory().count, 1);
    EXPECT_EQ(directory().entries[0].number, 7);
    // The cache does not know the name, so the name stands for its address.
    EXPECT_STREQ(directory().entries[0].address, "A.EXAMPLE.NET");
    EXPECT_EQ(read_home("kxcl.db"), content);
}

}  // namespace
}  // namespace kx::test
