// A whole conversation between the module and the game server's side, with
// the host carrying the packets both ways as a game would.
#include <gtest/gtest.h>

#include "kxpeer/answers.h"
#include "support/connected_fixture.h"

namespace kx::test {
namespace {

using peer::Bytes;

class ConversationTest : public ConnectedTest {
protected:
    void SetUp() override {
        ConnectedTest::SetUp();
        version.assigned_id = "feedfacecafebeef0123456789abcdef";
    }

    // After the version message the client also asks for the cvar check
    // list, which these servers never send.
    static std::vector<peer::ServerLink::Received> without_list_requests(std::vector<peer::ServerLink::Received> got) {
        std::erase_if(got, [](const peer::ServerLink::Received& r) { return peer::parse_cvar_list_request(r.message).has_value(); });
        return got;
    }
};

TEST_F(ConversationTest, HandshakeKeysTheLinkAndEveryLaterMessageIsEnciphered) {
    peer::ServerLink server(version);

    // The server does not know this client's session yet.
    auto hello = exchange(server, peer::console_message("hello", false));
    ASSERT_EQ(hello.size(), 1u);
    EXPECT_FALSE(hello[0].enciphered);
    ASSERT_TRUE(hello[0].identifier);
    EXPECT_EQ(server.session_id(), m().session_id);
    EXPECT_FALSE(host.printed_contains("hello"));

    auto ack = without_list_requests(exchange(server, server.version()));
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_TRUE(ack[0].enciphered);
    EXPECT_EQ(ack[0].frame.status, peer::FrameStatus::ok);
    EXPECT_TRUE(ack[0].acknowledged);
    EXPECT_TRUE(server.keyed());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cb(KX_CB_LINK_KEY, 0, reinterpret_cast<kx_word>("k 48151 62342 1234567 12648430")))),
              server.key());

    // From here on both directions are enciphered; the client answers each
    // addressed message with a status, some of them inside the envelope.
    m().link.envelope_count = 2;
    for (int i = 0; i < 5; ++i) {
        const std::string text = "round " + std::to_string(i);
        auto answers = exchange(server, peer::addressed_message(version.assigned_id, version.link_numbers[2],
                                                                peer::console_message(text, false)));
        EXPECT_TRUE(host.printed_contains(text));
        ASSERT_EQ(answers.size(), 1u) << i;
        EXPECT_TRUE(answers[0].enciphered);
        EXPECT_EQ(answers[0].frame.status, peer::FrameStatus::ok);
        EXPECT_EQ(answers[0].envelope.status == peer::EnvelopeStatus::ok, i < 2) << i;
        EXPECT_EQ(answers[0].status, 40003) << i;
    }
    EXPECT_STREQ(host.rec().player_id_text, "feedfacecafebeef0123456789abcdef");
}

TEST_F(ConversationTest, ServerWantingTheOlderClientGetsAWarningAndAPlainLink) {
    version.wanted_client_version = 1288;
    peer::ServerLink server(version);
    exchange(server, peer::console_message("probe", false));
    auto answer = without_list_requests(exchange(server, server.version()));
    EXPECT_TRUE(answer.empty());  // no acknowledgement
    EXPECT_EQ(host.count_printed("  Kestrix Reports KX Server Running Old Version C1.288 "), 1);

    auto status = exchange(server, peer::addressed_message(version.assigned_id, version.link_numbers[2],
                                                           peer::console_message("still here", false)));
    ASSERT_EQ(status.size(), 1u);
    EXPECT_FALSE(status[0].enciphered);
    EXPECT_EQ(status[0].status, 40003);
}

}  // namespace
}  // namespace kx::test
