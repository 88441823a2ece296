// The peer's readers of client frames and answers refuse what the client
// never sends.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kx::test
