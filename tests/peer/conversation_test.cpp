// A whole conversation between the module and the game server's side, with
// the host carrying the packets both ways as a game would.
#include <gtest/gtest.h>

#include <memory>

#include "kxpeer/answers.h"
#include "screenshot/slots.h"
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

    reset_screenshot_slots(m());  // the handshake's own screenshot would report in between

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

// Whatever identifier the server assigns, or none, the client unmasks the
// addressed message the server built for it.
TEST_F(ConversationTest, AddressedMessagesReachThePlayerWhateverTheAssignedIdentifier) {
    for (const std::string id : {"", "?", "?later", "a\"b", "ABCDEF0123456789abcdef0123456789"}) {
        version.assigned_id = id;
        peer::ServerLink server(version);
        exchange(server, peer::console_message("probe", false));
        exchange(server, server.version());
        ASSERT_TRUE(server.keyed()) << id;
        reset_screenshot_slots(m());  // the handshake's own screenshot would report in between

        host.printed.clear();
        auto answers = exchange(server, peer::addressed_message(id, version.link_numbers[2],
                                                                peer::console_message("for " + id, false)));
        EXPECT_TRUE(host.printed_contains("for " + id)) << id;
        ASSERT_EQ(answers.size(), 1u) << id;
        EXPECT_EQ(answers[0].status, 40003) << id;
    }
}

TEST_F(ConversationTest, ServerRekeysAndTheClientFollows) {
    peer::ServerLink server(version);
    exchange(server, peer::console_message("probe", false));
    exchange(server, server.version());
    ASSERT_TRUE(server.keyed());
    const std::string old_key = server.key();

    // The client says something under the old key that is still on its way.
    host.sent.clear();
    ASSERT_EQ(post_line("kx_Plist"), 0);
    cycles(2);
    const std::vector<Bytes> in_flight = host.sent;
    ASSERT_EQ(in_flight.size(), 1u);

    const peer::LinkNumbers fresh = {5150, 1984, 2112, 0x00BEEF01};
    server.rekey(fresh);
    auto late = server.receive(in_flight[0]);
    EXPECT_EQ(late.frame.status, peer::FrameStatus::ok);
    EXPECT_TRUE(late.enciphered);

    auto ack = exchange(server, server.version());
    ack = without_screenshots(ack);
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_TRUE(ack[0].acknowledged);
    EXPECT_TRUE(server.keyed());
    EXPECT_NE(server.key(), old_key);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(host.rec().link_numbers[i], fresh[size_t(i)]);

    // The addressed mask now takes the new third number.
    auto answers = exchange(server, peer::addressed_message(version.assigned_id, fresh[2],
                                                            peer::console_message("after the re-key", false)));
    answers = without_screenshots(answers);
    EXPECT_TRUE(host.printed_contains("after the re-key"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].enciphered);
    EXPECT_EQ(answers[0].status, 40003);
}

TEST_F(ConversationTest, ClientThatRestartedIsNoticedAndKeyedAgain) {
    peer::ServerLink server(version);
    exchange(server, peer::console_message("probe", false));
    exchange(server, server.version());
    ASSERT_TRUE(server.keyed());
    const uint32_t first_session = server.session_id();

    // The game loads the module again: a new process state, a new session.
    module = std::make_unique<Module>(platform);
    set_callback_module(module.get());
    platform.advance(4321);
    start();
    cycles(2);
    m().agent_version = 7;
    ASSERT_NE(m().session_id, first_session);

    // The server's next plain frame names the old session.
    server.rekey({7, 8, 9, 10});
    auto answer = exchange(server, server.version());
    ASSERT_EQ(answer.size(), 1u);
    ASSERT_TRUE(answer[0].identifier);
    EXPECT_TRUE(answer[0].restarted);
    EXPECT_EQ(server.session_id(), m().session_id);
    EXPECT_FALSE(server.keyed());

    auto ack = without_list_requests(exchange(server, server.version()));
    ack = without_screenshots(ack);
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_TRUE(ack[0].acknowledged);
    EXPECT_FALSE(ack[0].restarted);
    EXPECT_TRUE(server.keyed());
}

}  // namespace
}  // namespace kx::test
