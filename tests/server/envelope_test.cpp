#include <gtest/gtest.h>

#include <set>

#include "kestrix/shared_values.h"
#include "link_fixture.h"
#include "server/envelope.h"
#include "server/framing.h"
#include "server/send_queue.h"

namespace kx::test {
namespace {

TEST(EnvelopePower, AgreesWithRepeatedMultiplication) {
    const uint32_t modulus = shared::kEnvelopeModulus;
    for (uint32_t base : {0u, 1u, 2u, 3u, 255u, 65520u, 65521u, 70000u}) {
        for (uint32_t exponent : {0u, 1u, 2u, 17u, 100u}) {
            uint64_t slow = 1 % modulus;
            for (uint32_t i = 0; i < exponent; ++i) slow = slow * (base % modulus) % modulus;
            EXPECT_EQ(envelope_power(base, exponent, modulus), slow) << base << "^" << exponent;
        }
    }
}

class EnvelopeTest : public LinkTest {};

TEST_F(EnvelopeTest, ServerRecoversEveryEnvelopedMessage) {
    open_link();
    constexpr int kMessages = 300;
    m().link.envelope_count = kMessages;
    peer::ServerLink server(peer::VersionInfo{});
    std::set<uint32_t> values_of_a;
    for (int i = 0; i < kMessages; ++i) {
        std::string text = "status " + std::to_string(i * 7919) + std::string(size_t(i % 40), '#');
        Bytes message = bytes_of(text);
        host.sent.clear();
        send_message(m(), host.record(), message.data(), int(message.size()));
        ASSERT_EQ(host.sent.size(), 1u);
        EXPECT_EQ(host.sent[0].size(), 8 + text.size() + 14);
        peer::ServerLink::Received got = server.receive(host.sent[0]);
        ASSERT_EQ(got.envelope.status, peer::EnvelopeStatus::ok) << i;
        EXPECT_EQ(got.envelope.text, text);
        EXPECT_GE(got.envelope.a, 2u);
        EXPECT_LT(got.envelope.a, shared::kEnvelopeModulus);
        values_of_a.insert(got.envelope.a);
    }
    EXPECT_EQ(m().link.envelope_count, 0);
    EXPECT_GT(values_of_a.size(), size_t(kMessages * 9 / 10));

    Bytes after = bytes_of("plain again");
    send_message(m(), host.record(), after.data(), int(after.size()));
    EXPECT_EQ(server.receive(host.sent.back()).envelope.status, peer::EnvelopeStatus::not_enveloped);
}

TEST_F(EnvelopeTest, OnlyTextsBelow1086CharactersAreWrapped) {
    open_link();
    m().link.envelope_count = 5;
    Bytes long_text = bytes_of(std::string(1086, 'L'));
    send_message(m(), host.record(), long_text.data(), int(long_text.size()));
    EXPECT_EQ(m().link.envelope_count, 5);
    EXPECT_EQ(last_sent().message[0], 'L');

    Bytes longest = bytes_of(std::string(1085, 'L'));
    send_message(m(), host.record(), longest.data(), int(longest.size()));
    EXPECT_EQ(m().link.envelope_count, 4);
    EXPECT_EQ(last_sent().message.size(), 1099u);
    EXPECT_EQ(peer::unwrap_envelope(last_sent().message).text, std::string(1085, 'L'));
}

TEST_F(EnvelopeTest, BinaryMessagesTravelWholeAndComeBackByteForByte) {
    open_link();
    peer::ServerLink server(peer::VersionInfo{});
    Bytes binary = {'H', 0, 1, 'A', 0, 0, 0xFF, 7, 0, 9};
    Bytes longest(size_t(shared::kEnvelopeMaxText) + 1);
    for (size_t i = 0; i < longest.size(); ++i) longest[i] = uint8_t(i % 3 == 0 ? 0 : i * 37);
    for (const Bytes& message : {binary, longest, Bytes{0}, Bytes{'x', 0, 0}}) {
        m().link.envelope_count = 1;
        send_message(m(), host.record(), message.data(), int(message.size()));
        EXPECT_EQ(m().link.envelope_count, 0);
        EXPECT_EQ(last_sent().message.size(), message.size() + size_t(shared::kEnvelopeHeaderLength));
        const peer::ServerLink::Received got = server.receive(host.sent.back());
        ASSERT_EQ(got.envelope.status, peer::EnvelopeStatus::ok);
        EXPECT_EQ(got.message, message);
    }
    Bytes too_long(size_t(shared::kEnvelopeMaxText) + 2, 1);
    m().link.envelope_count = 1;
    send_message(m(), host.record(), too_long.data(), int(too_long.size()));
    EXPECT_EQ(m().link.envelope_count, 1);
    EXPECT_EQ(last_sent().message, too_long);
}

TEST_F(EnvelopeTest, QueuedMessagesAreWrappedWhenQueuedAndStillReadable) {
    open_link();
    m().link.envelope_count = 1;
    Bytes message = bytes_of("T40003");
    queue_message(m(), host.record(), message.data(), int(message.size()), 3);
    EXPECT_EQ(m().link.envelope_count, 0);
    platform.advance(3);
    drain_send_queue(m(), host.record(), platform.tick());
    peer::Envelope env = peer::unwrap_envelope(last_sent().message);
    ASSERT_EQ(env.status, peer::EnvelopeStatus::ok);
    EXPECT_EQ(env.text, "T40003");
}

// One envelope worked out by hand, so that the module and the peer cannot
// share a mistake. The random generator seeded with 1234 draws a = 61233
// (0xEF31); b = 61233^17 mod 65521 = 23528 (0x5BE8). MT19937 seeded with
// 61233 (word i = 69069 * word i-1) gives as bits 7..14 of its first eleven
// outputs 4C F4 81 60 9C F9 68 F2 19 C6 E5, XORed onto bytes 5 to 15 of
// 07 | E8 5B 00 00 | 31 EF 00 00 | 31 EF 00 00 | 'T' '1' 00.
TEST_F(EnvelopeTest, WorkedExample) {
    ASSERT_EQ(shared::kEnvelopeModulus, 65521u);
    ASSERT_EQ(shared::kEnvelopeExponent, 17u);
    open_link();
    m().link.envelope_count = 1;
    m().random.seed(1234);
    Bytes message = bytes_of("T1");
    send_message(m(), host.record(), message.data(), int(message.size()));
    const Bytes expected = {0x07, 0xE8, 0x5B, 0x00, 0x00, 0x7D, 0x1B, 0x81,
                            0x60, 0xAD, 0x16, 0x68, 0xF2, 0x4D, 0xF7, 0xE5};
    EXPECT_EQ(last_sent().message, expected);

    const peer::Envelope env = peer::unwrap_envelope(expected);
    ASSERT_EQ(env.status, peer::EnvelopeStatus::ok);
    EXPECT_EQ(env.a, 61233u);
    EXPECT_EQ(env.b, 23528u);
    EXPECT_EQ(env.text, "T1");
}

TEST(EnvelopeUnwrap, RejectsWhatNoClientSends) {
    Bytes not_wrapped = bytes_of("T1");
    EXPECT_EQ(peer::unwrap_envelope(not_wrapped).status, peer::EnvelopeStatus::not_enveloped);
    Bytes truncated(10, 0);
    truncated[0] = shared::kEnvelopeKind;
    EXPECT_EQ(peer::unwrap_envelope(truncated).status, peer::EnvelopeStatus::malformed);
    Bytes forged(20, 0x55);
    forged[0] = shared::kEnvelopeKind;
    EXPECT_EQ(peer::unwrap_envelope(forged).status, peer::EnvelopeStatus::bad_value);
}

}  // namespace
}  // namespace kx::test
