// The settings that decide what the module trusts change only from a line
// the player typed or from the configuration files read at start-up. The
// attack: a game server's downloaded game code queues "disconnect;
// kx_UpdateKey <its key>; reconnect" (the host passes such a line without
// KX_LINE_TYPED), then delivers an agent that its own key signed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commands/command_fixture.h"

namespace kx::test {
namespace {

const std::string kKey = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789ABCDEF";

struct TrustCase {
    const char* line;      // what the hostile line sets
    std::string (*value)(const Module&);
    const char* before;    // the value in force before it
    const char* after;     // the value it sets
};

void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.line; }

std::string number(int32_t v) { return std::to_string(v); }

const TrustCase kTrustCases[] = {
    {"kx_UpdateKey 0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789ABCDEF",
     [](const Module& m) { return std::string(m.settings.update_key); }, "", kKey.c_str()},
    {"kx_UpdateKey \"\"", [](const Module& m) { return std::string(m.settings.update_key); }, kKey.c_str(), ""},
    {"kx_AllowDowngrade 1", [](const Module& m) { return number(m.settings.allow_downgrade); }, "0", "1"},
    {"kx_Security 0", [](const Module& m) { return number(m.settings.security); }, "1", "0"},
    {"KX_SYSTEM 0", [](const Module& m) { return number(m.settings.system_reader); }, "1", "0"},
    {"KX_LAN 1", [](const Module& m) { return number(m.settings.lan); }, "0", "1"},
    // The remote log carries kx_LogPw and the console; the names file's key
    // rewrites it under one the server would know.
    {"kx_LogAddr 127.0.0.2", [](const Module& m) { return std::string(m.settings.log_address); }, "", "127.0.0.2"},
    {"kx_LogPort 4000", [](const Module& m) { return number(m.settings.log_port); }, "0", "4000"},
    {"kx_RegNamePw chosen", [](const Module& m) { return std::string(m.settings.reg_name_password); }, "", "chosen"},
};

class TrustSettingTest : public CommandTest, public ::testing::WithParamInterface<TrustCase> {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        // The case that clears the key starts with one the player set.
        if (GetParam().before == kKey) run("kx_UpdateKey " + kKey);
        ASSERT_EQ(GetParam().value(m()), GetParam().before);
        host.printed.clear();
    }
};

TEST_P(TrustSettingTest, ALineFromTheGameOrServerIsRefusedAndATypedOneWorks) {
    const TrustCase& c = GetParam();
    // Posted as the game's code or the server would make the host post it,
    // while no game server is connected (it disconnected first).
    ASSERT_FALSE(m().server_connected);
    ASSERT_EQ(post_line(c.line, 0), 0);
    cycles(1);
    EXPECT_EQ(c.value(m()), c.before) << c.line;
    const std::string name = std::string(c.line).substr(0, std::string(c.line).find(' '));
    EXPECT_TRUE(host.printed_contains(name + " not changed: it changes only from a line typed at the console"))
        << c.line;

    // Reached through a configuration file that such a line loads.
    write_home("hostile.cfg", std::string(c.line) + "\r\n");
    post_line("kx_Load hostile.cfg", 0);
    cycles(1);
    EXPECT_EQ(c.value(m()), c.before) << c.line;

    // The player's own typed line, and a file the player loads, work.
    post_line(c.line);
    cycles(1);
    EXPECT_EQ(c.value(m()), c.after) << c.line;
}

INSTANTIATE_TEST_SUITE_P(Settings, TrustSettingTest, ::testing::ValuesIn(kTrustCases));

TEST_F(CommandTest, OrdinaryLinesFromAHostThatDoesNotTellStillWork) {
    post_line("kx_Sleep 120", 0);
    post_line("kx_SsSave 1", 0);
    post_line("kx_UpdateKey", 0);  // only shows the key: nothing to refuse
    cycles(1);
    EXPECT_EQ(m().settings.sleep_ms, 120);
    EXPECT_EQ(m().settings.ss_save, 1);
    EXPECT_FALSE(host.printed_contains("not changed"));
}

TEST_F(CommandTest, AFileThePlayerLoadsMaySetThem) {
    write_home("mine.cfg", "kx_UpdateKey " + kKey + "\r\nkx_AllowDowngrade 1\r\n");
    post_line("kx_Load mine.cfg");
    cycles(1);
    EXPECT_EQ(std::string(m().settings.update_key), kKey);
    EXPECT_EQ(m().settings.allow_downgrade, 1);
}

class StartupTrustTest : public ModuleTest {};

TEST_F(StartupTrustTest, TheConfigurationFilesAtStartUpSetThem) {
    std::snprintf(host.rec().home_dir, sizeof host.rec().home_dir, "C:\\game\\kx\\");
    const std::string home = platform.host_path("C:\\game\\kx\\");
    std::filesystem::create_directories(home);
    std::ofstream(home + "/kxcl.cfg", std::ios::binary)
        << "kx_UpdateKey " << kKey << "\r\nkx_AllowDowngrade 1\r\nkx_Security 0\r\nKX_LAN 1\r\n";
    std::ofstream(home + "/kxsys.cfg", std::ios::binary) << "kx_system 0\r\n";
    start();
    EXPECT_EQ(std::string(m().settings.update_key), kKey);
    EXPECT_EQ(m().settings.allow_downgrade, 1);
    EXPECT_EQ(m().settings.security, 0);
    EXPECT_EQ(m().settings.lan, 1);
    EXPECT_EQ(m().settings.system_reader, 0);
    EXPECT_FALSE(host.printed_contains("not changed"));
    // Once started, a line from elsewhere is not trusted any more.
    EXPECT_FALSE(m().commands.trusted_line);
}

}  // namespace
}  // namespace kx::test
