#include "kxpeer/master.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "kestrix/shared_values.h"
#include "util/digest.h"

namespace kx::peer {
namespace {

Bytes text_bytes(const std::string& text, bool nul = true, bool oob = false) {
    Bytes out;
    if (oob) out.insert(out.end(), 4, 0xFF);
    out.insert(out.end(), text.begin(), text.end());
    if (nul) out.push_back(0);
    return out;
}

std::string formatted(const char* format, const char* tag, int number) {
    char text[128];
    std::snprintf(text, sizeof text, format, tag, number);
    return text;
}

TEST(MasterFormats, QueriesAsTheClientFormatsThem) {
    auto first = parse_master_query(text_bytes(formatted(shared::kMasterQueryFormat, "a!b#c~d", 67)));
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->files);
    EXPECT_EQ(first->tag, "a!b#c~d");
    EXPECT_EQ(first->number, 67);
    auto second = parse_master_query(text_bytes(formatted(shared::kMasterFilesQueryFormat, "TAGTAGTAG", 67), true, true));
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->files);
}

TEST(MasterFormats, MalformedQueriesAndRestartsAreRefused) {
    const std::string query = formatted(shared::kMasterQueryFormat, "tag", 67);
    for (const std::string& bad : {std::string(), query.substr(0, query.rfind(' ')), query + " extra",
                                   query.substr(0, query.size() - 2) + "6x", std::string("kxother tag 67")}) {
        EXPECT_FALSE(parse_master_query(text_bytes(bad)).has_value()) << bad;
    }
    for (const char* bad : {"restart 1", "restart x 2", "restart 1 2 3", "restarts 1 2", ""}) {
        EXPECT_FALSE(parse_restart_request(text_bytes(bad)).has_value()) << bad;
    }
    auto restart = parse_restart_request(text_bytes("restart -5 3"));
    ASSERT_TRUE(restart.has_value());
    EXPECT_EQ(restart->transfer_id, 0xFFFFFFFBu);  // printed as a signed number
    EXPECT_EQ(restart->block, 3);
}

TEST(MasterFormats, ScramblingFollowsTheTag) {
    const Bytes d = directory_datagram("AB", "xyz");
    EXPECT_EQ(d, (Bytes{'K', 'X', '_', '1', 'x' ^ 'A', 'y' ^ 'B', 'z' ^ 'A'}));
    EXPECT_EQ(directory_datagram("AB", "x", true).size(), 9u);
    // File datagrams: identity in the clear, byte j of the body XOR tag[(j + 8) % n].
    const Bytes f = master_datagram("ABC", 0x01020304, Bytes{0, 0, 0});
    EXPECT_EQ(f, (Bytes{'K', 'X', '_', 'C', 1, 2, 3, 4, 'A', 'B', 'C'}));
}

TEST(MasterFormats, CompressedFileCarriesItsFullSizeAndTheDigestOfWhatIsSent) {
    Bytes content(5000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i % 13);
    const MasterFile file = make_master_file("kxdir.db", content, true);
    EXPECT_EQ(file.full_size, 5000u);
    EXPECT_LT(file.sent.size(), content.size());
    Bytes unpacked(content.size());
    uLongf n = uLongf(unpacked.size());
    ASSERT_EQ(uncompress(unpacked.data(), &n, file.sent.data(), uLong(file.sent.size())), Z_OK);
    EXPECT_EQ(unpacked, content);
    DigestState state;
    digest_of(state, file.sent.data(), file.sent.size(), 0);
    EXPECT_EQ(std::memcmp(state.digest, file.digest.data(), 16), 0);
    EXPECT_EQ(block_count(make_master_file("x", Bytes(1025), false)), 2);
    EXPECT_EQ(file_block(make_master_file("x", Bytes(1025), false), 1).size(), 1u);
}

TEST(MasterServerAnswers, QueryFilesAndRestart) {
    MasterServer master("<p> S 2 a.example.net 1\r\n");
    master.offer_file("one.htm", Bytes(2500, 7), false);
    EXPECT_EQ(master.answer(text_bytes(formatted(shared::kMasterQueryFormat, "T", 67))),
              std::vector<Bytes>{directory_datagram("T", "<p> S 2 a.example.net 1\r\n")});
    const std::vector<Bytes> files = master.answer(text_bytes(formatted(shared::kMasterFilesQueryFormat, "T", 67)));
    ASSERT_EQ(files.size(), 4u);  // header and three blocks
    EXPECT_EQ(files[0][4 + 4] ^ 'T', 'Z');
    const uint32_t id = uint32_t(files[0][4]) << 24 | uint32_t(files[0][5]) << 16 | uint32_t(files[0][6]) << 8 | files[0][7];
    const std::vector<Bytes> again = master.answer(text_bytes("restart " + std::to_string(int32_t(id)) + " 1"));
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0], files[2]);
    EXPECT_EQ(again[1], files[3]);
    EXPECT_TRUE(master.answer(text_bytes("restart 99 0")).empty());
    EXPECT_TRUE(master.answer(text_bytes("hello")).empty());
    EXPECT_EQ(master.queries().size(), 2u);
    EXPECT_EQ(master.restarts().size(), 2u);
}

}  // namespace
}  // namespace kx::peer
