// A started module on a game server, with the server's side of the link
// (peer::ServerLink) ready to talk to it through the host.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "kxpeer/answers.h"
#include "kxpeer/messages.h"
#include "kxpeer/server_link.h"
#include "support/module_fixture.h"

namespace kx::test {

class ConnectedTest : public ModuleTest {
protected:
    using ModuleTest::ModuleTest;

    void SetUp() override {
        start();
        host.server_address = "10.0.0.5:960";
        cycles(2);
        ASSERT_TRUE(m().server_connected);
        m().agent_version = 7;
        version.wanted_agent_version = 7;
        version.link_numbers = {48151, 62342, 1234567, 0x00C0FFEE};
        host.sent.clear();
        host.printed.clear();
    }

    // Hands a server frame to the module as the host does, then lets enough
    // cycles pass for events and delayed answers to go out; returns what the
    // client sent meanwhile, as the server reads it.
    std::vector<peer::ServerLink::Received> exchange(peer::ServerLink& server, const peer::Bytes& message) {
        peer::Bytes frame = server.frame(message);
        EXPECT_EQ(cb(KX_CB_EVENT_PACKET, kx_word(frame.size()), reinterpret_cast<kx_word>(frame.data())), 0);
        host.sent.clear();
        cycles(4);
        std::vector<peer::ServerLink::Received> got;
        for (const peer::Bytes& sent : host.sent) got.push_back(server.receive(sent));
        return got;
    }

    // After the version message the client also asks for the cvar check
    // list, which most of these servers never send.
    static std::vector<peer::ServerLink::Received> without_list_requests(std::vector<peer::ServerLink::Received> got) {
        std::erase_if(got, [](const peer::ServerLink::Received& r) { return peer::parse_cvar_list_request(r.message).has_value(); });
        return got;
    }

    // The version message also has the client take a screenshot of its own,
    // whose announcement and upload go out within a few cycles.
    static std::vector<peer::ServerLink::Received> without_screenshots(std::vector<peer::ServerLink::Received> got) {
        std::erase_if(got, [](const peer::ServerLink::Received& r) {
            if (r.message.empty()) return false;
            const uint8_t kind = r.message[0];
            return kind == shared::kScreenshotReportKind || kind == shared::kScreenshotHeaderKind ||
                   kind == shared::kScreenshotPieceKind;
        });
        return got;
    }

    peer::VersionInfo version;
};

}  // namespace kx::test
