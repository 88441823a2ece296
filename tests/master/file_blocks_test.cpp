#include "master/master_link.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "kestrix/shared_values.h"
#include "master/directory_text.h"
#include "master/master_fixture.h"

namespace kx::test {
namespace {

constexpr uint32_t kId = 0x4B580042;

peer::Bytes content_of(size_t size) {
    peer::Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 1024);
    return bytes;
}

class FileBlocksTest : public MasterTest {
protected:
    void SetUp() override {
        start_with_directory(std::string(kDirectoryHeading) + server_line(2, "10.1.1.1", 16567));
        m().master.reply_address[0] = '\0';
    }
    void header(const peer::MasterFile& f, uint32_t id = kId) { route(peer::file_header_datagram(tag(), id, f)); }
    void block(const peer::MasterFile& f, int b, uint32_t id = kId) {
        route(peer::file_block_datagram(tag(), id, b, peer::file_block(f, b)));
    }
    TransferRecord* record(uint32_t id = kId) { return m().master.transfers.find(id); }
    // Restart requests the host sent, as the master reads them.
    std::vector<std::pair<SentTo, peer::RestartRequest>> restarts() {
        std::vector<std::pair<SentTo, peer::RestartRequest>> out;
        for (const SentTo& s : host.sent_to) {
            if (auto r = peer::parse_restart_request(s.bytes)) out.push_back({s, *r});
        }
        return out;
    }
    bool holds(const TransferRecord& r, const peer::Bytes& content) {
        return r.data && std::memcmp(r.data.get(), content.data(), content.size()) == 0;
    }
};

TEST_F(FileBlocksTest, HeaderFillsARecord) {
    const peer::MasterFile f = peer::make_master_file("kxdir.db", content_of(3000), true);
    m().master.reply_address[0] = '\0';
    std::strcpy(m().master.reply_address, "10.1.1.1");
    m().master.reply_port = 16567;
    header(f);
    TransferRecord* r = record();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->full_size, 3000u);
    EXPECT_EQ(r->size, int32_t(f.sent.size()));
    EXPECT_EQ(r->block_count, (int32_t(f.sent.size()) + 1023) / 1024);
    EXPECT_EQ(r->blocks_received, 0);
    EXPECT_EQ(r->highest_block, -1);
    EXPECT_EQ(r->last_activity, platform.tick());
    EXPECT_EQ(std::memcmp(r->digest, f.digest.data(), 16), 0);
    EXPECT_STREQ(r->file_name, "kxdir.db");
    EXPECT_STREQ(r->restart_address, "10.1.1.1");
    EXPECT_EQ(r->restart_port, 16567);
    EXPECT_FALSE(r->data);
}

TEST_F(FileBlocksTest, BlocksWithAGapAskForOneRestartAndThenComplete) {
    const peer::Bytes content = content_of(4000);
    const peer::MasterFile f = peer::make_master_file("wa000123.htm", content, false);
    std::strcpy(m().master.reply_address, "10.1.1.1");
    m().master.reply_port = 16567;
    header(f);
    block(f, 0);
    block(f, 1);
    block(f, 3);
    auto asked = restarts();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].second.transfer_id, kId);
    EXPECT_EQ(asked[0].second.block, 2);
    EXPECT_EQ(asked[0].first.address, "10.1.1.1");
    EXPECT_EQ(asked[0].first.port, 16567);
    EXPECT_EQ(asked[0].first.bytes.back(), 0);
    EXPECT_EQ(record()->highest_block, 1);  // block 3 was not stored
    EXPECT_EQ(record()->restarts, 1);

    platform.advance(5000);
    block(f, 3);  // a second gap within 5 s asks nothing
    EXPECT_EQ(restarts().size(), 1u);

    block(f, 2);
    block(f, 3);
    TransferRecord* r = record();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->highest_block + 1, r->block_count);
    EXPECT_EQ(r->blocks_received, 4);
    EXPECT_TRUE(holds(*r, content));
    EXPECT_EQ(r->data[4000], 0);
}

TEST_F(FileBlocksTest, SixRestartsThenTheTransferIsGivenUp) {
    const peer::MasterFile f = peer::make_master_file("x.htm", content_of(5000), false);
    std::strcpy(m().master.reply_address, "10.1.1.1");
    m().master.reply_port = 16567;
    header(f);
    for (int i = 0; i < 6; ++i) {
        block(f, 2);
        platform.advance(5001);
    }
    EXPECT_EQ(restarts().size(), 6u);
    ASSERT_NE(record(), nullptr);
    block(f, 2);
    EXPECT_EQ(record(), nullptr);
    EXPECT_EQ(restarts().size(), 6u);
}

TEST_F(FileBlocksTest, LastBlockIsCutAtTheSize) {
    const peer::Bytes content = content_of(1025);
    const peer::MasterFile f = peer::make_master_file("x.htm", content, false);
    header(f);
    EXPECT_EQ(record()->block_count, 2);
    block(f, 0);
    peer::Bytes full(1024, 0xAB);  // carries 1024 bytes; only 1 belongs to the file
    route(peer::file_block_datagram(tag(), kId, 1, full));
    TransferRecord* r = record();
    EXPECT_EQ(r->blocks_received, 2);
    EXPECT_EQ(r->data[1024], 0xAB);
    EXPECT_EQ(r->data[1025], 0);  // the spare byte past the size stays zero
}

TEST_F(FileBlocksTest, FourByteDatagramIsNotUnscrambled) {
    uint8_t frame[8] = {'K', 'X', '_', 'C', 0, 0, 0, 0};
    route(peer::Bytes(frame, frame + 8));
    EXPECT_FALSE(host.printed_contains("Unknown data"));
    const uint8_t id[4] = {0x12, 0x34, 0x56, 0x78};
    receive_master_datagram(m(), 4, id);
    EXPECT_TRUE(host.printed_contains("Unknown data received len=4"));
    EXPECT_EQ(m().master.transfers.active(), 0);
}

TEST_F(FileBlocksTest, UnknownKindIsReported) {
    route(peer::master_datagram(tag(), kId, peer::Bytes{'Z', 'Q', 'F', 'X', 1, 2, 3}));
    EXPECT_TRUE(host.printed_contains("Unknown data received len=11"));
}

// A flood of unknown datagrams prints one line per ten seconds, not one per
// datagram, and the next line tells how many were left out.
TEST_F(FileBlocksTest, UnknownDataIsToldOncePerTenSecondsWithWhatWasLeftOut) {
    m().settings.log_to_file = 1;
    host.printed.clear();
    const peer::Bytes unknown = peer::master_datagram(tag(), kId, peer::Bytes{'Z', 'Q', 'F', 'X', 1, 2, 3});
    for (int i = 0; i < 5000; ++i) route(unknown);
    EXPECT_EQ(host.count_printed("Unknown data received len=11"), 1);
    platform.advance(9999);
    route(unknown);
    EXPECT_EQ(host.count_printed("Unknown data received len=11"), 1);
    platform.advance(1);
    route(unknown);
    EXPECT_EQ(host.count_printed("Unknown data received len=11"), 2);
    EXPECT_EQ(host.count_printed("(5000 more unknown datagrams not shown)"), 1);
    platform.advance(10000);
    route(unknown);
    EXPECT_EQ(host.count_printed("Unknown data received len=11"), 3);
    EXPECT_EQ(host.printed.size(), 4u) << "nothing is left out, nothing more to tell";
    std::ifstream log(home_path("kxcl.log"), std::ios::binary);
    const std::string logged((std::istreambuf_iterator<char>(log)), {});
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 4);
}

TEST_F(FileBlocksTest, RepeatedHeaderIsIgnoredAndBlocksKeepGoingToTheFirstRecord) {
    const peer::Bytes content = content_of(2048);
    const peer::MasterFile f = peer::make_master_file("first.htm", content, false);
    const peer::MasterFile other = peer::make_master_file("second.htm", content_of(10), false);
    header(f);
    block(f, 0);
    header(other);
    EXPECT_STREQ(record()->file_name, "first.htm");
    EXPECT_EQ(record()->size, 2048);
    block(f, 1);
    EXPECT_TRUE(holds(*record(), content));
    EXPECT_EQ(m().master.transfers.active(), 1);
}

TEST_F(FileBlocksTest, AnnouncedSizesAboveTheCapAreIgnored) {
    auto announce = [&](uint32_t id, uint32_t full_size, uint32_t size) {
        peer::Bytes body{'Z', 'Q', 'F', 'H'};
        for (uint32_t v : {full_size, size}) {
            for (int s = 24; s >= 0; s -= 8) body.push_back(uint8_t(v >> s));
        }
        body.insert(body.end(), 16, 0);
        body.insert(body.end(), {'n', 0});
        route(peer::master_datagram(tag(), id, body));
        return record(id) != nullptr;
    };
    EXPECT_TRUE(announce(1, kMaxTransferSize, kMaxTransferSize));
    EXPECT_FALSE(announce(2, kMaxTransferSize + 1, 100));
    EXPECT_FALSE(announce(3, 100, kMaxTransferSize + 1));
    EXPECT_FALSE(announce(4, 100, 0xFFFFFFFFu));  // a negative size
    EXPECT_EQ(m().master.transfers.active(), 1);
}

TEST_F(FileBlocksTest, HostileBlockIndexesStoreNothing) {
    const peer::MasterFile f = peer::make_master_file("x.htm", content_of(100), false);
    header(f);
    const int32_t indexes[] = {-1, -2, int32_t(0x80000000u), -4194304};
    for (int32_t b : indexes) {
        route(peer::file_block_datagram(tag(), kId, b, peer::Bytes(1024, 0xEE)));
    }
    EXPECT_EQ(record()->blocks_received, 0);
    EXPECT_FALSE(record()->data);
    // Block 1 of a one-block file lies past the size.
    block(f, 0);
    route(peer::file_block_datagram(tag(), kId, 1, peer::Bytes(1024, 0xEE)));
    EXPECT_EQ(record()->blocks_received, 1);
    const peer::MasterFile empty = peer::make_master_file("e.htm", {}, false);
    header(empty, 77);
    route(peer::file_block_datagram(tag(), 77, -1, peer::Bytes(1024, 0xEE)));
    route(peer::file_block_datagram(tag(), 77, 0, peer::Bytes(1024, 0xEE)));
    EXPECT_EQ(record(77)->blocks_received, 0);
    EXPECT_FALSE(record(77)->data);
}

TEST_F(FileBlocksTest, FullTableTakesANewHeaderOnlyInPlaceOfAnIdleOne) {
    const peer::MasterFile f = peer::make_master_file("x.htm", content_of(10), false);
    for (uint32_t id = 1; id <= uint32_t(kMaxTransfers); ++id) {
        header(f, id);
        platform.advance(1000);
    }
    header(f, 100);
    EXPECT_EQ(record(100), nullptr);
    platform.advance(kTransferIdleMs - uint32_t(kMaxTransfers) * 1000 + 1000);
    header(f, 100);
    EXPECT_NE(record(100), nullptr);
    EXPECT_EQ(record(1), nullptr);  // the one idle longest made room
    EXPECT_EQ(m().master.transfers.active(), kMaxTransfers);
}

TEST_F(FileBlocksTest, FreedRecordIsReused) {
    const peer::MasterFile f = peer::make_master_file("x.htm", content_of(10), false);
    header(f, 5);
    block(f, 0, 5);
    TransferTable::release(*record(5));
    header(f, 6);
    ASSERT_EQ(m().master.transfers.records.size(), 1u);
    EXPECT_EQ(record(6), &m().master.transfers.records[0]);
    EXPECT_FALSE(record(6)->data);
}

// Restart requests go to the master that sends the file: the header's
// sender when the module's socket received it, else the master last queried.
TEST_F(FileBlocksTest, RestartsGoToTheSenderOfAHeaderFromTheSocket) {
    std::strcpy(m().master.reply_address, "10.1.1.1");
    m().master.reply_port = 16567;
    m().settings.net_port = 27960;
    cycles(2);
    ASSERT_GE(m().datagram_socket, 0);
    const peer::MasterFile f = peer::make_master_file("x.htm", content_of(3000), false);
    auto send = [&](const peer::Bytes& d) { platform.inject(27960, d.data(), int(d.size()), "198.51.100.7", 40001); };
    send(peer::file_header_datagram(tag(), kId, f, true));
    send(peer::file_block_datagram(tag(), kId, 0, peer::file_block(f, 0), true));
    send(peer::file_block_datagram(tag(), kId, 2, peer::file_block(f, 2), true));
    cycles(2);
    auto asked = restarts();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first.address, "198.51.100.7");
    EXPECT_EQ(asked[0].first.port, 40001);
    EXPECT_EQ(asked[0].second.block, 1);
}

TEST_F(FileBlocksTest, RestartsOfAHeaderFromTheHostGoToTheMasterLastQueried) {
    host.server_address = "10.0.0.5:960";
    m().master_choice = 3;
    post_line("KX_NEXTMASTER");
    cycles(3);
    ASSERT_EQ(directory().entries[0].query_count, 1);
    host.sent_to.clear();
    const peer::MasterFile f = peer::make_master_file("x.htm", content_of(3000), false);
    header(f);
    block(f, 1);
    auto asked = restarts();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first.address, "10.1.1.1");
    EXPECT_EQ(asked[0].first.port, 16567);
    EXPECT_EQ(asked[0].second.block, 0);
}

}  // namespace
}  // namespace kx::test
