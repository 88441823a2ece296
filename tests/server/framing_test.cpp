#include <gtest/gtest.h>

#include "kestrix/shared_values.h"
#include "link_fixture.h"
#include "server/framing.h"

namespace kx::test {
namespace {

using FramingTest = LinkTest;

TEST_F(FramingTest, PlainFrameCarriesSessionIdAndMessageUnchanged) {
    open_link();
    Bytes message = bytes_of("T20004");
    send_message(m(), host.record(), message.data(), int(message.size()));
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].size(), message.size() + 8);
    peer::ClientFrame frame = last_sent();
    ASSERT_EQ(frame.status, peer::FrameStatus::ok);
    EXPECT_EQ(frame.kind, 'P');
    EXPECT_EQ(frame.session_id, m().session_id);
    EXPECT_EQ(frame.message, message);
}

TEST_F(FramingTest, KeyedLinkEnciphersEverythingButIdentifierAnswers) {
    open_link();
    const std::string key = key_link({11, 22, 33, 44});
    Bytes message = bytes_of("some text for the server");
    send_message(m(), host.record(), message.data(), int(message.size()));
    ASSERT_EQ(host.sent.back().size(), message.size() + 10);
    peer::ClientFrame frame = last_sent(key);
    ASSERT_EQ(frame.status, peer::FrameStatus::ok);
    EXPECT_EQ(frame.kind, 'E');
    EXPECT_EQ(frame.message, message);
    // The bytes on the wire are not the plain text.
    EXPECT_NE(Bytes(host.sent.back().begin() + 10, host.sent.back().end()), message);

    Bytes answer = bytes_of("J....player");
    send_message(m(), host.record(), answer.data(), int(answer.size()));
    EXPECT_EQ(last_sent().kind, 'P');
    EXPECT_EQ(last_sent().message, answer);
}

TEST_F(FramingTest, LongestMessageFillsAFrameOf1110Bytes) {
    open_link();
    const std::string key = key_link({1, 2, 3, 4});
    for (size_t size : {size_t(1100), size_t(1150)}) {  // the longer one is cut to 1100
        Bytes message(size, 'x');
        send_message(m(), host.record(), message.data(), int(message.size()));
        const Bytes& sent = host.sent.back();
        ASSERT_EQ(sent.size(), 1110u) << size;
        EXPECT_EQ(sent[8], 0x04);
        EXPECT_EQ(sent[9], 0x4C);
        peer::ClientFrame frame = last_sent(key);
        EXPECT_EQ(frame.status, peer::FrameStatus::ok);
        EXPECT_EQ(frame.message, Bytes(1100, 'x'));
    }
}

TEST_F(FramingTest, NothingLeavesBeforeTheLinkExists) {
    Bytes message = bytes_of("T1");
    send_message(m(), host.record(), message.data(), int(message.size()));
    EXPECT_TRUE(host.sent.empty());
    EXPECT_EQ(m().link.bytes_out, 0u);
}

TEST_F(FramingTest, AfterRepeatedExceptionsShortMessagesVanishAndOthersBecomeStatus9006) {
    open_link();
    m().exception_count = 11;
    struct Case {
        size_t length;
        bool sent;
    };
    for (Case c : {Case{10, false}, Case{15, false}, Case{16, true}, Case{40, true}}) {
        host.sent.clear();
        Bytes message(c.length, 'q');
        send_message(m(), host.record(), message.data(), int(message.size()));
        ASSERT_EQ(host.sent.size(), c.sent ? 1u : 0u) << c.length;
        if (!c.sent) continue;
        peer::ClientFrame frame = last_sent();
        EXPECT_EQ(peer::parse_status_reply(frame.message), 9006) << c.length;
    }
    m().exception_count = 10;  // the limit itself still sends as asked
    Bytes message(40, 'q');
    send_message(m(), host.record(), message.data(), int(message.size()));
    EXPECT_EQ(last_sent().message, message);
}

TEST_F(FramingTest, ForcedOutOfBandNeedsAnAddressAndAPort) {
    open_link();
    m().settings.force_oob = 1;
    std::snprintf(m().server_address, sizeof m().server_address, "10.0.0.5");
    Bytes message = bytes_of("T1");

    m().server_port = 0;
    send_message(m(), host.record(), message.data(), int(message.size()));
    EXPECT_EQ(host.sent.size(), 1u);
    EXPECT_TRUE(host.sent_to.empty());

    m().server_port = 960;
    send_message(m(), host.record(), message.data(), int(message.size()));
    ASSERT_EQ(host.sent_to.size(), 1u);
    EXPECT_EQ(host.sent_to[0].address, "10.0.0.5");
    EXPECT_EQ(host.sent_to[0].port, 960);
    EXPECT_EQ(peer::open_client_frame(host.sent_to[0].bytes, "").message, message);
}

TEST_F(FramingTest, TrafficCountersCountWholeFramesBothWays) {
    open_link();
    m().link = {};
    m().link.link_count = 1;
    platform.set_tick(500000);
    Bytes message = bytes_of("T1");
    send_message(m(), host.record(), message.data(), int(message.size()));
    EXPECT_EQ(m().link.first_traffic_time, 500000u);
    EXPECT_EQ(m().link.bytes_out, message.size() + 8);
    EXPECT_EQ(m().link.packets_out, 1u);

    platform.advance(1000);
    Bytes packet = peer::plain_frame(m().session_id, peer::console_message("hello", false));
    deliver(packet);
    EXPECT_EQ(m().link.bytes_in, packet.size());
    EXPECT_EQ(m().link.first_traffic_time, 500000u);
}

TEST(CheckValue, MatchesTheSumWrittenOut) {
    // Signed bytes: 0xFF counts as -1.
    const uint8_t bytes[] = {0x41, 0xFF};
    uint32_t expected = shared::kCheckSeed;
    expected += uint32_t(0x41 + shared::kCheckAddend) * shared::kCheckMultiplier + 0;
    expected += uint32_t(-1 + shared::kCheckAddend) * shared::kCheckMultiplier + 1;
    EXPECT_EQ(check_value(bytes, 2), expected);
    EXPECT_EQ(peer::check_value(bytes, 2), expected);
    EXPECT_EQ(check_value(bytes, 0), shared::kCheckSeed);
}

}  // namespace
}  // namespace kx::test
