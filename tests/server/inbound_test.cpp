#include <gtest/gtest.h>

#include "kestrix/shared_values.h"
#include "link_fixture.h"
#include "server/status.h"

namespace kx::test {
namespace {

class InboundTest : public LinkTest {
protected:
    // A console message whose arrival shows on the console.
    Bytes marker_message() { return peer::console_message("dispatched", false); }
    bool dispatched() { return host.printed_contains("dispatched"); }
};

TEST_F(InboundTest, PacketsShorterThanTheirHeaderAreIgnored) {
    const std::vector<Bytes> packets = {
        {}, {'K'}, {'K', 'X', '_'},                         // no kind byte
        {'K', 'X', '_', 'P', 1, 2, 3},                      // 'P' without a full session id
        {'K', 'X', '_', 'E', 0, 0, 0, 0, 0},                // 'E' without its length
    };
    for (const Bytes& packet : packets) {
        EXPECT_EQ(deliver(packet), 1) << packet.size();
    }
    EXPECT_EQ(m().link.link_count, 0);
    EXPECT_TRUE(host.sent.empty());
    EXPECT_EQ(route_inbound(m(), host.record(), 20, nullptr), 1);
}

TEST_F(InboundTest, EncipheredFrameIsCheckedBeforeItIsDispatched) {
    const std::string key = key_link({3, 1, 4, 1});
    Bytes good = peer::enciphered_frame(key, marker_message());

    Bytes announces_more = good;
    announces_more[9] += 1;
    Bytes announces_less = good;
    announces_less[9] -= 1;
    Bytes wrong_check = good;
    wrong_check[7] ^= 1;
    Bytes wrong_key = peer::enciphered_frame(peer::derive_link_key({3, 1, 4, 2}), marker_message());
    // Longer than any server sends (the peer refuses it), otherwise sound.
    Bytes oversized = {'K', 'X', '_', 'E'};
    Bytes body(kMaxInboundMessage + 1, 'A');
    const uint32_t check = peer::check_value(body);
    for (int shift = 24; shift >= 0; shift -= 8) oversized.push_back(uint8_t(check >> shift));
    oversized.push_back(uint8_t(body.size() >> 8));
    oversized.push_back(uint8_t(body.size()));
    peer::apply_link_key(body.data(), body.size(), key);
    oversized.insert(oversized.end(), body.begin(), body.end());
    for (const Bytes& bad : {announces_more, announces_less, wrong_check, wrong_key, oversized}) {
        EXPECT_EQ(deliver(bad), 0);
    }
    EXPECT_FALSE(dispatched());
    EXPECT_EQ(m().link.link_count, 5);

    EXPECT_EQ(deliver(good), 1);
    EXPECT_TRUE(dispatched());
}

TEST_F(InboundTest, FirstEncipheredFrameCreatesTheKeyFromTheLinkNumbers) {
    for (int i = 0; i < 4; ++i) host.rec().link_numbers[i] = uint32_t(100 + i);
    ASSERT_FALSE(m().link.key_buffer);
    EXPECT_EQ(deliver(peer::enciphered_frame(peer::derive_link_key({100, 101, 102, 103}), marker_message())), 1);
    EXPECT_TRUE(dispatched());
}

TEST_F(InboundTest, FirstAcceptedEncipheredFrameMakesTheHalfMinuteWorkDue) {
    const std::string key = key_link({1, 2, 3, 4});
    const uint32_t now = platform.tick();
    m().half_minute_tick = now - 1000;
    deliver(peer::enciphered_frame(key, marker_message()));
    EXPECT_EQ(m().half_minute_tick, now - 31000);

    m().half_minute_tick = now - 1000;  // only the first one since the server changed
    deliver(peer::enciphered_frame(key, marker_message()));
    EXPECT_EQ(m().half_minute_tick, now - 1000);
}

TEST_F(InboundTest, PlainFrameForThisSessionIsDispatched) {
    EXPECT_EQ(deliver_plain(marker_message()), 1);
    EXPECT_TRUE(dispatched());
    EXPECT_EQ(m().link.link_count, 1);
    EXPECT_EQ(deliver_plain({}), 1);  // an empty message is nothing to do
}

TEST_F(InboundTest, ForeignSessionGetsTheIdentifierAnswerInAPlainFrame) {
    std::snprintf(host.rec().player_id_text, KX_PLAYER_ID_SIZE, "%s", "0123456789abcdef0123456789abcdef");
    key_link({1, 2, 3, 4});  // a key does not encipher the answer
    EXPECT_EQ(deliver(peer::plain_frame(m().session_id + 1, marker_message())), 0);
    EXPECT_FALSE(dispatched());
    ASSERT_EQ(host.sent.size(), 1u);
    peer::ClientFrame frame = last_sent();
    ASSERT_EQ(frame.kind, 'P');
    EXPECT_EQ(frame.message.size(), 1u + 4u + 32u + 1u);
    auto answer = peer::parse_identifier_answer(frame.message);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->session_id, m().session_id);
    EXPECT_EQ(answer->player_id, "0123456789abcdef0123456789abcdef");
}

TEST_F(InboundTest, OtherFrameKindsAreConsumed) {
    for (uint8_t kind : {uint8_t('1'), uint8_t('C'), uint8_t('Z'), uint8_t(0)}) {
        EXPECT_EQ(deliver({'K', 'X', '_', kind, 'a', 'b'}), 1) << int(kind);
    }
    EXPECT_EQ(m().link.link_count, 0);
}

TEST_F(InboundTest, DisabledModuleAcceptsNothingAndCountsNothing) {
    m().enabled = false;
    m().link.bytes_in = 0;
    EXPECT_EQ(deliver_plain(marker_message()), 0);
    EXPECT_EQ(m().link.bytes_in, 0u);
    EXPECT_FALSE(dispatched());
}

TEST_F(InboundTest, PacketsPostedByTheHostReachTheDispatcher) {
    Bytes packet = peer::plain_frame(m().session_id, marker_message());
    ASSERT_EQ(cb(KX_CB_EVENT_PACKET, kx_word(packet.size()), reinterpret_cast<kx_word>(packet.data())), 0);
    cycles(2);
    EXPECT_TRUE(dispatched());
}

// Whatever the handlers of one packet do, it sends or queues at most
// kMaxRepliesPerPacket messages; outside routing nothing is held back.
TEST_F(InboundTest, OnePacketSendsOrQueuesAtMostItsAllowance) {
    open_link();
    {
        InboundPacketScope packet(m().link);
        for (int i = 0; i < 3 * kMaxRepliesPerPacket; ++i) answer_status(m(), host.record(), 40003);
        {
            InboundPacketScope inner(m().link);  // a nested scope has its own allowance
            answer_status(m(), host.record(), 40050);
        }
        answer_status(m(), host.record(), 40050);  // sent at once, but over the allowance
    }
    EXPECT_EQ(m().link.send_queue.count(), kMaxRepliesPerPacket);
    EXPECT_EQ(host.sent.size(), 1u);
    for (int i = 0; i < 3; ++i) answer_status(m(), host.record(), 40050);
    EXPECT_EQ(host.sent.size(), 4u);
}

}  // namespace
}  // namespace kx::test
