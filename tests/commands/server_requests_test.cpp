// What the player-to-server commands deliver, read by the game server's side
// of a keyed link.
#include "commands/server_requests.h"

#include <gtest/gtest.h>

#include "kestrix/shared_values.h"
#include "screenshot/slots.h"
#include "support/connected_fixture.h"

namespace kx::test {
namespace {

using peer::Bytes;

class ServerRequestTest : public ConnectedTest {
protected:
    // The handshake as a game server runs it: learn the session, send the
    // version, take the acknowledgement.
    void key_the_link() {
        server = peer::ServerLink(version);
        exchange(server, peer::console_message("hello", false));
        exchange(server, server.version());
        ASSERT_TRUE(server.keyed());
        reset_screenshot_slots(m());  // the handshake's own screenshot would report in between
        host.sent.clear();
        host.printed.clear();
    }

    // Posts console lines as the host does and returns the messages the
    // server read from what the client sent meanwhile.
    std::vector<std::string> say(const std::vector<std::string>& lines) {
        host.sent.clear();
        for (const std::string& line : lines) {
            EXPECT_EQ(post_line(line), 0);
            cycles(2);
        }
        std::vector<std::string> got;
        for (const Bytes& sent : host.sent) {
            auto r = server.receive(sent);
            EXPECT_TRUE(r.enciphered);
            EXPECT_EQ(r.frame.status, peer::FrameStatus::ok);
            got.emplace_back(r.message.begin(), r.message.end());
        }
        return got;
    }

    static std::string message(const std::string& prefix, const std::string& argument) {
        return prefix + argument + std::string(1, '\0');
    }

    peer::ServerLink server{version};  // made again by key_the_link
};

TEST_F(ServerRequestTest, EachCommandSendsItsMessage) {
    key_the_link();
    using namespace shared;
    const std::pair<std::string, std::string> cases[] = {
        {"kx_Plist", message(kPlayerListPrefix, "")},
        {"kx_plist 3", message(kPlayerListPrefix, "3")},
        {"KX_ALIST admins", message(kAdminListPrefix, "admins")},
        {"kx_CvarVal r_picmip", message(kCvarValuePrefix, "r_picmip")},
        {"KX_CVAR= cl_maxpackets", message(kCvarValuePrefix, "cl_maxpackets")},
        {"kx_Power", message(kPowerPrefix, "")},
        {"kx_Kick 4", message(kKickVotePrefix, "4")},
        {"KX_RCON status  now", message(kRconPrefix, "status  now")},
        {"kx_sreq top 10", message(kServerRequestPrefix, "top 10")},
        // A variable name is cut to the 255 characters a host can hold, whole up to there.
        {"kx_CvarVal " + std::string(300, 'v'), message(kCvarValuePrefix, std::string(kCvarNameLength, 'v'))},
        {"KX_CVAR= " + std::string(kCvarNameLength, 'w'), message(kCvarValuePrefix, std::string(kCvarNameLength, 'w'))},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(say({line}), std::vector<std::string>{expected}) << line;
    }
    EXPECT_TRUE(host.printed.empty());
}

TEST_F(ServerRequestTest, RelayPassesTwoLinesPerWindow) {
    key_the_link();
    // Three lines inside one second: the third is dropped.
    std::vector<std::string> got = say({"kx_ypg_one 1", "KX_YPG_two // not a comment here", "kx_ypg_three"});
    EXPECT_EQ(got, (std::vector<std::string>{message(shared::kRelayPrefix, "kx_ypg_one 1"),
                                             message(shared::kRelayPrefix, "KX_YPG_two // not a comment here")}));
    platform.advance(2000);
    EXPECT_EQ(say({"kx_ypg_four"}), std::vector<std::string>{message(shared::kRelayPrefix, "kx_ypg_four")});

    platform.advance(2000);
    std::string long_line = "kx_ypg_" + std::string(1500, 'x');
    got = say({long_line});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], message(shared::kRelayPrefix, long_line.substr(0, shared::kMaxMessageLength - 2)));
}

TEST_F(ServerRequestTest, NothingLeavesWithoutALinkAndThePlayerIsTold) {
    host.sent.clear();
    for (const char* line : {"kx_Plist", "KX_RCON status", "kx_ypg_x"}) {
        post_line(line);
        cycles(2);
    }
    EXPECT_TRUE(host.sent.empty());
    EXPECT_EQ(host.printed, (std::vector<std::string>{
                                "kx_Plist: the server has not started Kestrix with this client yet; nothing was sent",
                                "KX_RCON: the server has not started Kestrix with this client yet; nothing was sent"}));
}

TEST_F(ServerRequestTest, OfflineEveryRequestSaysSo) {
    host.server_address = "";
    cycles(2);
    ASSERT_FALSE(m().server_connected);
    const std::pair<const char*, const char*> cases[] = {
        {"kx_Plist", "kx_Plist: not connected to a server; nothing was sent"},
        {"kx_Power", "kx_Power: not connected to a server; nothing was sent"},
        {"kx_Kick 1", "kx_Kick: not connected to a server; nothing was sent"},
        {"kx_CvarVal com_maxfps", "kx_CvarVal: not connected to a server; nothing was sent"},
        {"KX_CVAR= com_maxfps", "kx_CvarVal: not connected to a server; nothing was sent"},
        {"KX_ALIST", "KX_ALIST: not connected to a server; nothing was sent"},
        {"KX_SREQ top", "KX_SREQ: not connected to a server; nothing was sent"},
        {"kx_GetSs", "kx_GetSs: the screenshot is taken once you are on a server"},
    };
    for (const auto& [line, said] : cases) {
        host.printed.clear();
        host.sent.clear();
        post_line(line);
        cycles(2);
        EXPECT_EQ(host.printed, std::vector<std::string>{said}) << line;
        EXPECT_TRUE(host.sent.empty()) << line;
    }
    // The late-answer watch does not run off a server either.
    platform.advance(kAnswerWaitMs * 2);
    host.printed.clear();
    cycles(4);
    EXPECT_TRUE(host.printed.empty());
}

TEST_F(ServerRequestTest, ASilentServerIsReportedOnceAndAnAnswerEndsTheWait) {
    key_the_link();
    for (const char* command : {"kx_Plist", "kx_Power", "kx_Kick"}) {
        say({command});
        host.printed.clear();
        platform.advance(kAnswerWaitMs - 1000);  // the cycles move the clock too
        cycles(2);
        EXPECT_TRUE(host.printed.empty()) << command;
        platform.advance(1000);
        cycles(2);
        EXPECT_EQ(host.printed, std::vector<std::string>{std::string(command) + ": no answer from the server"});
        platform.advance(kAnswerWaitMs * 2);
        cycles(2);
        EXPECT_EQ(host.printed.size(), 1u) << "said once";
    }
    // The server's console text is the answer.
    say({"kx_Plist"});
    exchange(server, peer::console_message("0 Player 12ms", false));
    host.printed.clear();
    platform.advance(kAnswerWaitMs * 2);
    cycles(2);
    EXPECT_TRUE(host.printed.empty());
}

TEST_F(ServerRequestTest, DisabledModuleRelaysNothing) {
    key_the_link();
    m().enabled = false;
    EXPECT_TRUE(say({"kx_ypg_hello"}).empty());
    EXPECT_EQ(host.printed, std::vector<std::string>{"Kestrix Client is currently Disabled"});
}

}  // namespace
}  // namespace kx::test
