// kx_UpdateKey: the trusted key replaced from the console or a configuration
// file, never while a game server (which can put lines on the console) is
// connected, and only with a well-formed key.
#include <gtest/gtest.h>

#include "commands/command_fixture.h"
#include "update/signature.h"

namespace kx::test {
namespace {

const std::string kKey = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789ABCDEF";

class UpdateKeySettingTest : public CommandTest {};

TEST_F(UpdateKeySettingTest, SetsShowsAndClearsTheKey) {
    uint8_t key[32];
    EXPECT_FALSE(trusted_update_key(m(), key)) << "this build has no key of its own";
    run("kx_UpdateKey " + kKey);
    EXPECT_EQ(std::string(m().settings.update_key), kKey);
    ASSERT_TRUE(trusted_update_key(m(), key));
    EXPECT_EQ(key[0], 0x01);
    EXPECT_EQ(key[31], 0xEF);
    EXPECT_TRUE(host.printed_contains("kx_UpdateKey = " + kKey));

    run("kx_UpdateKey \"\"");
    EXPECT_STREQ(m().settings.update_key, "");
    EXPECT_TRUE(host.printed_contains("kx_UpdateKey = (none)"));
}

TEST_F(UpdateKeySettingTest, MalformedKeysAreRefused) {
    run("kx_UpdateKey " + kKey);
    for (const std::string& bad : {kKey.substr(1), kKey + "0", kKey.substr(0, 63) + "g"}) {
        host.printed.clear();
        run("kx_UpdateKey " + bad);
        EXPECT_EQ(std::string(m().settings.update_key), kKey) << bad;
        EXPECT_TRUE(host.printed_contains("kx_UpdateKey must be 64 hexadecimal digits")) << bad;
    }
}

TEST_F(UpdateKeySettingTest, FixedWhileConnectedToAGameServer) {
    host.server_address = "10.0.0.5:960";
    cycles(2);
    ASSERT_TRUE(m().server_connected);
    run("kx_UpdateKey " + kKey);
    EXPECT_STREQ(m().settings.update_key, "");
    EXPECT_TRUE(host.printed_contains("kx_UpdateKey cannot be changed while connected to a server"));
}

}  // namespace
}  // namespace kx::test
