/*
 * Checks how the player's identifier is appended to connect text, and when it is refused or left
 * out. The fixture puts 32 digits in the host record, and each successful call writes a space, a
 * star and those digits at the given length, then advances it. A refusal returns a message, but
 * success and nothing to add both return null, so buffer and length are checked too.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "link_fixture.h"
#include "server/connect_text.h"

namespace kx::test {
namespace {

class ConnectTextTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        std::snprintf(host.rec().player_id_text, KX_PLAYER_ID_SIZE, "%s", "0123456789abcdef0123456789abcdef");
    }
    char buffer[1200] = "connect";
};

TEST_F(ConnectTextTest, AppendsThePlayerIdentifier) {
    int length = 7;
    EXPECT_EQ(append_connect_text(m(), 2, buffer, &length), nullptr);
    EXPECT_STREQ(buffer, "connect *0123456789abcdef0123456789abcdef");
    EXPECT_EQ(length, int(std::strlen(buffer)));
    // Through the callback the host calls.
    EXPECT_EQ(host.rec().module_connect_text(0, 2, buffer, &length), nullptr);
    EXPECT_EQ(length, 7 + 2 * 34);
}

TEST_F(ConnectTextTest, RefusesToReach1100Bytes) {
    int length = 1100 - 34;  // " *" and 32 digits would end exactly at 1100
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_STREQ(append_connect_text(m(), 2, buffer, &length), "Max Packet Length Reached");
    EXPECT_EQ(length, 1066);
    // No part of the identifier is written on refusal.
    EXPECT_EQ(buffer[1066], 'x');
    // 1065 + 34 = 1099, the longest result accepted, with its terminator at index 1099.
    length = 1065;
    EXPECT_EQ(append_connect_text(m(), 2, buffer, &length), nullptr);
    EXPECT_EQ(length, 1099);
    EXPECT_EQ(buffer[1099], '\0');
}

TEST_F(ConnectTextTest, OtherKindsAndADisabledModuleAddNothing) {
    int length = 7;
    EXPECT_EQ(append_connect_text(m(), 1, buffer, &length), nullptr);
    m().enabled = false;
    EXPECT_EQ(append_connect_text(m(), 2, buffer, &length), nullptr);
    EXPECT_EQ(length, 7);
    EXPECT_STREQ(buffer, "connect");
}

}  // namespace
}  // namespace kx::test
