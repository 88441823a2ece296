// The peer's readers of client frames and answers refuse what the client
// never sends.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <cstring>
#include <vector>

#include "kestrix/shared_values.h"
#include "kxpeer/messages.h"
#include "kxpeer/wire.h"

namespace kx::test {
namespace {

using peer::Bytes;
using peer::FrameStatus;

Bytes text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

TEST(PeerWire, ClientFramesThatDoNotHoldTogetherAreRefused) {
    const std::string key = peer::derive_link_key({1, 2, 3, 4});
    const Bytes good = peer::enciphered_frame(key, text("T1"));
    ASSERT_EQ(peer::open_client_frame(good, key).status, FrameStatus::ok);

    Bytes longer = good;
    longer.push_back(0);
    Bytes wrong_check = good;
    wrong_check[4] ^= 0x80;
    struct Case {
        const char* name;
        Bytes frame;
        FrameStatus expected;
    };
    const Case cases[] = {
        {"no kind", {'K', 'X', '_'}, FrameStatus::too_short},
        {"short plain", {'K', 'X', '_', 'P', 1, 2, 3}, FrameStatus::too_short},
        {"short enciphered", {'K', 'X', '_', 'E', 0, 0, 0, 0, 0}, FrameStatus::too_short},
        {"other kind", {'K', 'X', '_', 'Q', 0, 0, 0, 0}, FrameStatus::unknown_kind},
        {"extra byte", longer, FrameStatus::length_mismatch},
        {"missing byte", Bytes(good.begin(), good.end() - 1), FrameStatus::length_mismatch},
        {"wrong check value", wrong_check, FrameStatus::bad_check_value},
    };
    for (const Case& c : cases) EXPECT_EQ(peer::open_client_frame(c.frame, key).status, c.expected) << c.name;
    EXPECT_EQ(peer::open_client_frame(good, peer::derive_link_key({1, 2, 3, 5})).status, FrameStatus::bad_check_value);
}

TEST(PeerWire, AnswersAreReadOnlyInTheirExactForm) {
    EXPECT_EQ(peer::parse_status_reply(text("T40003")), 40003);
    for (const Bytes& bad : {text("T40003x"), text("X40003"), text("T"), Bytes{'T', '1'}, text("T 12"), Bytes{}}) {
        EXPECT_FALSE(peer::parse_status_reply(bad));
    }
    EXPECT_TRUE(peer::is_acknowledgement(text("D119")));
    EXPECT_FALSE(peer::is_acknowledgement(text("D1190")));

    Bytes answer = {'J', 0x78, 0x56, 0x34, 0x12, 'i', 'd', 0};
    auto parsed = peer::parse_identifier_answer(answer);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->session_id, 0x12345678u);
    EXPECT_EQ(parsed->player_id, "id");
    EXPECT_FALSE(peer::parse_identifier_answer({'J', 1, 2, 3, 0}));
    EXPECT_FALSE(peer::parse_identifier_answer({'J', 1, 2, 3, 4, 'i'}));
}

TEST(PeerWire, AddressedMessageMaskIsTheOneTheClientRemoves) {
    // Written out for a one-character identifier: byte i is XORed with
    // n * (i + offset) + 'q'.
    const uint32_t n = 5;
    Bytes masked = peer::addressed_message("q", n, {'A', 0});
    ASSERT_EQ(masked.size(), 4u);
    EXPECT_EQ(masked[0], 3);
    for (size_t i = 0; i < 3; ++i) {
        const uint8_t plain = Bytes{'q', 'A', 0}[i];
        const uint8_t mask = static_cast<uint8_t>(n * (i + shared::kAddressedMaskOffset) + 'q');
        EXPECT_EQ(masked[i + 1], plain ^ mask) << i;
    }
}

// A message the client would drop is an error on this side, not a silent cut.
TEST(PeerBuilders, MessagesLongerThanTheClientTakesAreRefused) {
    const size_t most = shared::kMaxMessageLength;
    const size_t piece = shared::kFilePieceLength;
    struct Case {
        const char* name;
        std::function<Bytes()> build;
        size_t size;  // of the message just inside the limit
    };
    const Case cases[] = {
        {"text", [&] { return peer::text_message('A', std::string(most - 1, 'x')); }, most},
        {"console", [&] { return peer::console_message(std::string(most - 1, 'x'), false); }, most},
        {"logged console",
         [&] { return peer::console_message(std::string(most - 1 - std::strlen(shared::kConsoleMarker), 'x'), true); },
         most},
        {"addressed", [&] { return peer::addressed_message("abc", 5, Bytes(most - 3, 'x')); }, most},
        {"upload command", [&] { return peer::upload_command(7, std::string(most - 3, 'x')); }, most},
        {"signatures", [&] { return peer::scan_signatures(Bytes(most, 1)); }, most},
        {"file piece", [&] { return peer::file_piece(0, Bytes(piece + 1, 1)); }, piece + 3},
        {"plain frame", [&] { return peer::plain_frame(1, Bytes(most + 1, 'x')); }, most + 8},
        {"enciphered frame", [&] { return peer::enciphered_frame("key", Bytes(most + 1, 'x')); }, most + 10},
    };
    for (const Case& c : cases) EXPECT_THROW(c.build(), std::length_error) << c.name;

    // One byte less is built.
    EXPECT_EQ(peer::text_message('A', std::string(most - 2, 'x')).size(), most);
    EXPECT_EQ(peer::console_message(std::string(most - 2, 'x'), false).size(), most);
    EXPECT_EQ(peer::addressed_message("abc", 5, Bytes(most - 4, 'x')).size(), most);
    EXPECT_EQ(peer::upload_command(7, std::string(most - 4, 'x')).size(), most);
    EXPECT_EQ(peer::scan_signatures(Bytes(most - 1, 1)).size(), most);
    EXPECT_EQ(peer::file_piece(0, Bytes(piece, 1)).size(), piece + 3);
    EXPECT_EQ(peer::plain_frame(1, Bytes(most, 'x')).size(), most + 8);
    EXPECT_EQ(peer::enciphered_frame("key", Bytes(most, 'x')).size(), most + 10);
}

TEST(PeerBuilders, IdentifiersTheClientCannotHoldAreRefused) {
    struct Case {
        std::string id;
        const char* held;  // null: refused
    };
    const std::string longest(shared::kMaxAssignedIdLength, 'f');
    const Case cases[] = {
        {"", "?"},
        {"?", "?"},
        {"?later", "?"},
        {"aBc123", "aBc123"},
        {"a\"b", "a\"b"},
        {longest, longest.c_str()},
        {longest + "f", nullptr},
        {"ab cd", nullptr},
        {"ab\tcd", nullptr},
        {"ab\rcd", nullptr},
        {"ab\ncd", nullptr},
        {"\"quoted\"", nullptr},
        {std::string("a\0b", 3), nullptr},
    };
    for (const Case& c : cases) {
        peer::VersionInfo version;
        version.assigned_id = c.id;
        EXPECT_EQ(peer::client_can_hold_id(c.id), c.held != nullptr) << c.id;
        if (c.held != nullptr) {
            EXPECT_EQ(peer::client_held_id(c.id), c.held) << c.id;
            EXPECT_NO_THROW(peer::version_message(version)) << c.id;
            EXPECT_NO_THROW(peer::addressed_message(c.id, 5, {'A', 0})) << c.id;
        } else {
            EXPECT_THROW(peer::client_held_id(c.id), std::invalid_argument) << c.id;
            EXPECT_THROW(peer::version_message(version), std::invalid_argument) << c.id;
            EXPECT_THROW(peer::addressed_message(c.id, 5, {'A', 0}), std::invalid_argument) << c.id;
        }
    }
}

TEST(PeerWire, WithoutAnIdentifierTheMaskUsesTheQuestionMark) {
    EXPECT_EQ(peer::addressed_message("", 5, {'A', 0}), peer::addressed_message("?", 5, {'A', 0}));
    EXPECT_EQ(peer::addressed_message("?later", 5, {'A', 0}), peer::addressed_message("?", 5, {'A', 0}));
    EXPECT_NE(peer::addressed_message("", 5, {'A', 0}), (Bytes{3, '?', 'A', 0}));
}

// With a prime modulus and an exponent prime to modulus - 1, each b is the
// power of exactly one a: an envelope that fails with that a fails for good,
// and the server has nothing else to try.
TEST(PeerEnvelope, EachValueIsThePowerOfExactlyOneA) {
    const uint32_t modulus = shared::kEnvelopeModulus;
    std::vector<bool> seen(modulus, false);
    uint32_t repeats = 0;
    for (uint32_t a = 0; a < modulus; ++a) {
        const uint32_t b = peer::envelope_power(a, shared::kEnvelopeExponent, modulus);
        repeats += seen[b] ? 1 : 0;
        seen[b] = true;
    }
    EXPECT_EQ(repeats, 0u);
}

TEST(PeerEnvelope, ForgedEnvelopesAreRefused) {
    // b names a = 1000, whose key stream does not reveal 1000 in these bytes.
    Bytes forged(20, 0x55);
    forged[0] = shared::kEnvelopeKind;
    const uint32_t b = peer::envelope_power(1000, shared::kEnvelopeExponent, shared::kEnvelopeModulus);
    for (int i = 0; i < 4; ++i) forged[size_t(1 + i)] = static_cast<uint8_t>(b >> (8 * i));
    EXPECT_EQ(peer::unwrap_envelope(forged).status, peer::EnvelopeStatus::bad_value);

    for (uint32_t small : {0u, 1u}) {  // the client never draws a below 2
        Bytes low(20, 0);
        low[0] = shared::kEnvelopeKind;
        low[1] = static_cast<uint8_t>(small);
        EXPECT_EQ(peer::unwrap_envelope(low).status, peer::EnvelopeStatus::bad_value) << small;
    }
    Bytes too_big(20, 0xFF);  // b at or above the modulus
    too_big[0] = shared::kEnvelopeKind;
    EXPECT_EQ(peer::unwrap_envelope(too_big).status, peer::EnvelopeStatus::bad_value);
}

}  // namespace
}  // namespace kx::test
