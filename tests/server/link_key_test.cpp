#include <gtest/gtest.h>

#include <cstring>

#include "kestrix/shared_values.h"
#include "link_fixture.h"
#include "server/framing.h"

namespace kx::test {
namespace {

using LinkKeyTest = LinkTest;

std::string live_key(Module& mod) {
    KeyText key = link_key(mod.link);
    return std::string(reinterpret_cast<const char*>(key.bytes), size_t(key.length));
}

TEST_F(LinkKeyTest, KeyQueryWithTheCurrentNumbersReturnsTheLinkKey) {
    const std::string key = key_link({1289001, 77, 4242, 0xFFFFFF01u});
    EXPECT_EQ(live_key(m()), key);
    const std::string words = "key 1289001 77 4242 " + std::to_string(0xFFFFFF01u);
    const char* answer = reinterpret_cast<const char*>(cb(KX_CB_LINK_KEY, 0, reinterpret_cast<kx_word>(words.c_str())));
    EXPECT_EQ(std::string(answer), key);
    EXPECT_EQ(std::strlen(answer), size_t(shared::kLinkKeyLength));
}

TEST_F(LinkKeyTest, KeyQueryWithOtherNumbersLeavesTheLiveKeyAlone) {
    const std::string key = key_link({5, 6, 7, 8});
    const std::string words = "key 9 9 9 9";
    const char* answer = reinterpret_cast<const char*>(cb(KX_CB_LINK_KEY, 0, reinterpret_cast<kx_word>(words.c_str())));
    EXPECT_EQ(std::string(answer), peer::derive_link_key({9, 9, 9, 9}));
    EXPECT_EQ(live_key(m()), key);
}

TEST_F(LinkKeyTest, EveryNumberChangesTheKeyAndNoCharacterIsZero) {
    const peer::LinkNumbers base{10, 20, 30, 40};
    const std::string reference = peer::derive_link_key(base);
    for (size_t i = 0; i < 4; ++i) {
        peer::LinkNumbers other = base;
        other[i] += 1;
        EXPECT_NE(key_link(other), reference) << i;
        EXPECT_EQ(live_key(m()), peer::derive_link_key(other));
    }
    // Across these numbers some mixes come out as 0 and must be replaced:
    // the key keeps its full length on both ends.
    for (uint32_t n = 0; n < 256; ++n) {
        const std::string expected = key_link({n, n * 3, n * 5, n * 7});
        ASSERT_EQ(live_key(m()), expected) << n;
        ASSERT_EQ(expected.find('\0'), std::string::npos) << n;
    }
}

TEST_F(LinkKeyTest, CutKeyMakesFramesPlainUntilItIsMadeAgain) {
    open_link();
    key_link({1, 2, 3, 4});
    cut_link_key(m().link);
    Bytes message = bytes_of("T1");
    send_message(m(), host.record(), message.data(), int(message.size()));
    EXPECT_EQ(last_sent().kind, 'P');
    make_link_key(m(), host.record());
    send_message(m(), host.record(), message.data(), int(message.size()));
    EXPECT_EQ(last_sent(peer::derive_link_key({1, 2, 3, 4})).status, peer::FrameStatus::ok);
    EXPECT_GE(m().link.key_offset, 33);
    EXPECT_LE(m().link.key_offset, 932);
}

}  // namespace
}  // namespace kx::test
