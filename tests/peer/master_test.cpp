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
    char text[256];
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

uint32_t transfer_id_of(const Bytes& datagram) {
    return uint32_t(datagram[4]) << 24 | uint32_t(datagram[5]) << 16 | uint32_t(datagram[6]) << 8 | datagram[7];
}
Bytes restart_text(uint32_t id, int block) {
    return text_bytes("restart " + std::to_string(int32_t(id)) + " " + std::to_string(block));
}
const Bytes kFilesQuery = text_bytes(formatted(shared::kMasterFilesQueryFormat, "T", 67));
const DatagramSource kClient{"10.0.0.7", 27960};

TEST(MasterServerAnswers, QueryFilesAndRestart) {
    MasterServer master("<p> S 2 a.example.net 1\r\n");
    master.offer_file("one.htm", Bytes(2500, 7), false);
    EXPECT_EQ(master.answer(text_bytes(formatted(shared::kMasterQueryFormat, "T", 67)), kClient, 0).datagrams,
              std::vector<Bytes>{directory_datagram("T", "<p> S 2 a.example.net 1\r\n")});
    const MasterServer::Answer files = master.answer(kFilesQuery, kClient, 0);
    ASSERT_EQ(files.datagrams.size(), 4u);  // header and three blocks
    EXPECT_EQ(files.bytes, master.files_answer_bytes());
    EXPECT_EQ(files.datagrams[0][4 + 4] ^ 'T', 'Z');
    const uint32_t id = transfer_id_of(files.datagrams[0]);
    ASSERT_EQ(files.transfers.size(), 1u);
    EXPECT_EQ(files.transfers[0].id, id);
    const std::vector<Bytes> again = master.answer(restart_text(id, 1), kClient, 10).datagrams;
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0], files.datagrams[2]);
    EXPECT_EQ(again[1], files.datagrams[3]);
    EXPECT_EQ(master.answer(restart_text(99, 0), kClient, 10).refusal, MasterServer::Answer::Refusal::unknown_transfer);
    EXPECT_EQ(master.answer(text_bytes("hello"), kClient, 10).asked, MasterServer::Answer::Asked::nothing);
    EXPECT_EQ(master.queries().size(), 2u);
    EXPECT_EQ(master.restarts().size(), 2u);
}

// Anyone can send a restart naming an address not theirs: only the address
// and port that asked for the files get blocks again, and at most as often
// as a client asks.
TEST(MasterServerAnswers, RestartsOnlyForTheSenderOfTheQueryAndOnlyAFewTimes) {
    using Refusal = MasterServer::Answer::Refusal;
    MasterServer master("");
    master.offer_file("one.htm", Bytes(5000, 7), false);
    const uint32_t id = master.answer(kFilesQuery, kClient, 0).transfers.at(0).id;
    const DatagramSource strangers[] = {{"10.0.0.8", 27960}, {"10.0.0.7", 27961}};
    for (const DatagramSource& other : strangers) {
        const MasterServer::Answer a = master.answer(restart_text(id, 0), other, 1);
        EXPECT_EQ(a.refusal, Refusal::other_sender) << other.address << ":" << other.port;
        EXPECT_TRUE(a.datagrams.empty());
    }
    for (int i = 0; i < 6; ++i) EXPECT_EQ(master.answer(restart_text(id, 4), kClient, 2).datagrams.size(), 1u);
    EXPECT_EQ(master.answer(restart_text(id, 4), kClient, 2).refusal, Refusal::restarts_used);
}

// Transfer ids cannot be guessed from one seen: not a counter, never 0.
TEST(MasterServerAnswers, TransferIdsAreUnguessable) {
    MasterServer master("", MasterLimits{ReplyLimits{1u << 30, 60000, 16}});
    master.offer_file("one.htm", Bytes(100, 7), false);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 8; ++i) ids.push_back(master.answer(kFilesQuery, kClient, 0).transfers.at(0).id);
    int next_of_previous = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_NE(ids[i], 0u);
        if (i > 0 && ids[i] - ids[i - 1] <= 16) ++next_of_previous;
    }
    EXPECT_EQ(next_of_previous, 0);
    EXPECT_EQ(master.answer(restart_text(ids.back() + 1, 0), kClient, 0).refusal,
              MasterServer::Answer::Refusal::unknown_transfer);
}

// The flood of the reflection attack: 1,010 queries of 20 bytes in the name
// of one address. It gets the budget of its window and not a byte more, each
// answer whole or not at all; the next window has a budget again.
TEST(MasterServerAnswers, AnAddressGetsItsBudgetPerWindowWhateverItAsks) {
    const ReplyLimits limits{200000, 60000, 4096};
    MasterServer master("<p> S 2 a.example.net 1\r\n", MasterLimits{limits});
    Bytes content(95000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 131 + i / 7);
    master.offer_file("big.htm", content, false);
    const Bytes directory_query = text_bytes(formatted(shared::kMasterQueryFormat, "T", 67));
    uint64_t out = 0;
    for (int i = 0; i < 1010; ++i) {
        const Bytes& query = i % 2 ? directory_query : kFilesQuery;
        const MasterServer::Answer a = master.answer(query, kClient, uint64_t(i));
        out += a.bytes;
        EXPECT_TRUE(a.bytes == 0 || a.bytes == master.files_answer_bytes() || a.bytes == master.directory_answer_bytes());
    }
    EXPECT_LE(out, limits.bytes_per_window);
    EXPECT_GE(out, master.files_answer_bytes());  // the first asker is served
    EXPECT_LE(master.transfers(), 2u);             // refused queries hold nothing
    // Another address has its own budget; the same one again after its window.
    EXPECT_EQ(master.answer(kFilesQuery, DatagramSource{"10.0.0.9", 1}, 1010).bytes, master.files_answer_bytes());
    EXPECT_EQ(master.answer(kFilesQuery, kClient, 59999).bytes, 0u);
    EXPECT_EQ(master.answer(kFilesQuery, kClient, 60000).bytes, master.files_answer_bytes());
}

// What the server remembers stays bounded: transfers expire and give way to
// newer ones, the logs keep their last entries and count the rest.
TEST(MasterServerAnswers, TransfersExpireAndLogsStayBounded) {
    MasterLimits limits{ReplyLimits{1u << 30, 60000, 16}};
    limits.max_transfers = 100;
    limits.transfer_lifetime_ms = 300000;
    MasterServer master("", limits);
    master.offer_file("one.htm", Bytes(3000, 7), false);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 1010; ++i) ids.push_back(master.answer(kFilesQuery, kClient, uint64_t(i)).transfers.at(0).id);
    EXPECT_EQ(master.transfers(), 100u);
    EXPECT_EQ(master.queries().size(), kMasterLogKept);
    EXPECT_EQ(master.query_count(), 1010u);
    using Refusal = MasterServer::Answer::Refusal;
    EXPECT_EQ(master.answer(restart_text(ids[0], 0), kClient, 1010).refusal, Refusal::unknown_transfer);  // gave way
    EXPECT_EQ(master.answer(restart_text(ids.back(), 2), kClient, 1010).refusal, Refusal::none);
    EXPECT_EQ(master.answer(restart_text(ids.back(), 2), kClient, 1009 + 300000).refusal, Refusal::unknown_transfer);
    EXPECT_EQ(master.transfers(), 0u);
}

TEST(MasterServerAnswers, AnAnswerThatCannotFitTheBudgetIsNeverSent) {
    MasterServer master("", MasterLimits{ReplyLimits{4000, 60000, 16}});
    master.offer_file("big.htm", Bytes(5000, 7), false);
    const MasterServer::Answer a = master.answer(kFilesQuery, kClient, 0);
    EXPECT_EQ(a.refusal, MasterServer::Answer::Refusal::budget);
    EXPECT_TRUE(a.datagrams.empty());
    EXPECT_EQ(master.transfers(), 0u);
}

TEST(ReplyBudget, AFullTableRefusesNewAddressesUntilAWindowEnds) {
    ReplyBudget budget(ReplyLimits{1000, 100, 2});
    EXPECT_TRUE(budget.take("a", 600, 0));
    EXPECT_FALSE(budget.take("a", 600, 50));   // would pass the budget: nothing taken
    EXPECT_TRUE(budget.take("a", 400, 50));
    EXPECT_TRUE(budget.take("b", 10, 60));
    EXPECT_FALSE(budget.take("c", 10, 70));    // table full, both windows running
    EXPECT_TRUE(budget.take("c", 10, 100));    // a's window is over: its place is free
    EXPECT_EQ(budget.addresses(), 2u);
    EXPECT_TRUE(budget.take("b", 990, 159));
    EXPECT_FALSE(budget.take("b", 1, 159));
    EXPECT_TRUE(budget.take("b", 1000, 160));  // b's next window
}

TEST(MasterFormats, AQueryWithATagLongerThanAClientMakesIsNone) {
    EXPECT_TRUE(parse_master_query(text_bytes(formatted(shared::kMasterQueryFormat,
                                                        std::string(kMaxMasterTagLength, 't').c_str(), 67))));
    EXPECT_FALSE(parse_master_query(text_bytes(formatted(shared::kMasterQueryFormat,
                                                         std::string(kMaxMasterTagLength + 1, 't').c_str(), 67))));
}

}  // namespace
}  // namespace kx::peer
