#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "host/console.h"
#include "kestrix/shared_values.h"
#include "kxpeer/scans.h"
#include "link_fixture.h"
#include "server/handlers.h"
#include "server/message_dispatch.h"
#include "server/send_queue.h"
#include "server/status.h"

namespace kx::test {
namespace {

class ServerDispatchTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        open_link();
        m().handshake.server_version = 1092;
        std::snprintf(m().handshake.assigned_id, sizeof m().handshake.assigned_id, "%s", "aBc123");
        host.rec().link_numbers[2] = 77;
    }
    int dispatch(Bytes message) {
        message.push_back(0);  // the router's NUL after the message
        return dispatch_server_message(m(), host.record(), int(message.size()) - 1, message.data());
    }
    // Statuses that left after their delay, read through the peer.
    std::vector<int> statuses_sent() {
        platform.advance(50);
        drain_send_queue(m(), host.record(), platform.tick());
        std::vector<int> out;
        for (const Bytes& frame : host.sent) {
            auto status = peer::parse_status_reply(peer::open_client_frame(frame, "").message);
            if (status) out.push_back(*status);
        }
        return out;
    }
};

TEST_F(ServerDispatchTest, AddressedMessageReachesTheRightPlayerOnly) {
    Bytes inner = peer::console_message("for you alone", false);
    EXPECT_EQ(dispatch(peer::addressed_message("aBc123", 77, inner)), 1);
    EXPECT_TRUE(host.printed_contains("for you alone"));
    EXPECT_EQ(statuses_sent(), std::vector<int>{40003});

    host.sent.clear();
    host.printed.clear();
    for (const Bytes& wrong : {peer::addressed_message("zzz999", 77, inner),   // other player
                               peer::addressed_message("aBc123", 78, inner),   // other mask
                               Bytes{3, 'a'}}) {                               // shorter than the id
        dispatch(wrong);
    }
    EXPECT_FALSE(host.printed_contains("for you alone"));
    EXPECT_EQ(statuses_sent(), (std::vector<int>{40002, 40002, 40002}));
}

TEST_F(ServerDispatchTest, AddressedMessageBeforeAnyIdentifierIsAnswered40001) {
    m().handshake.assigned_id[0] = '\0';
    dispatch(peer::addressed_message("aBc123", 77, peer::console_message("x", false)));
    EXPECT_EQ(statuses_sent(), std::vector<int>{40001});
}

TEST_F(ServerDispatchTest, AddressedMessageToAnOldServerOnlyCountsForTheLink) {
    m().handshake.server_version = 1091;
    const int32_t before = m().link.link_count;
    dispatch(peer::addressed_message("aBc123", 77, peer::console_message("x", false)));
    EXPECT_EQ(m().link.link_count, before + 1);
    EXPECT_TRUE(statuses_sent().empty());
    EXPECT_FALSE(host.printed_contains("x"));
}

TEST_F(ServerDispatchTest, NestedAddressedMessagesUnwrapLayerByLayer) {
    Bytes inner = peer::addressed_message("aBc123", 77, peer::console_message("deep", false));
    dispatch(peer::addressed_message("aBc123", 77, inner));
    EXPECT_TRUE(host.printed_contains("deep"));
    EXPECT_EQ(statuses_sent(), (std::vector<int>{40003, 40003}));

    // One layer more than any server sends is dropped unanswered.
    host.sent.clear();
    host.printed.clear();
    Bytes third = peer::addressed_message("aBc123", 77, peer::console_message("deeper", false));
    third = peer::addressed_message("aBc123", 77, peer::addressed_message("aBc123", 77, third));
    dispatch(third);
    EXPECT_FALSE(host.printed_contains("deeper"));
    EXPECT_EQ(statuses_sent(), (std::vector<int>{40003, 40003}));
}

// A packet of about 2 KB nesting addressed messages some 1000 deep, as a
// server that never assigned an identifier ("?") would mask them. The peer
// builds nothing over the 1100 bytes the client takes, so the packet is
// forged: with a one-character identifier the mask repeats every 256 bytes,
// and the peer gives one period of it.
TEST_F(ServerDispatchTest, ThousandDeepAddressedPacketQueuesAHandful) {
    std::snprintf(m().handshake.assigned_id, sizeof m().handshake.assigned_id, "%s", "?");
    Bytes mask = peer::addressed_message("?", 77, Bytes(255, 0));
    mask.erase(mask.begin());  // the kind byte
    mask[0] ^= '?';
    auto wrap = [&mask](const Bytes& inner) {
        Bytes out{3, '?'};
        out.insert(out.end(), inner.begin(), inner.end());
        for (size_t i = 1; i < out.size(); ++i) out[i] ^= mask[(i - 1) % mask.size()];
        return out;
    };
    ASSERT_EQ(wrap(peer::console_message("x", false)), peer::addressed_message("?", 77, peer::console_message("x", false)));

    Bytes message = peer::console_message("bottom", false);
    const size_t header = peer::plain_frame(m().session_id, {}).size();
    int layers = 0;
    while (header + message.size() + 2 <= 2039) {
        message = wrap(message);
        ++layers;
    }
    Bytes packet = peer::plain_frame(m().session_id, {});
    packet.insert(packet.end(), message.begin(), message.end());
    ASSERT_GE(layers, 1000);
    ASSERT_GE(packet.size(), 2030u);

    EXPECT_EQ(deliver(packet), 1);
    EXPECT_LE(m().link.send_queue.count(), kMaxRepliesPerPacket);
    EXPECT_EQ(statuses_sent(), (std::vector<int>{40003, 40003}));
    EXPECT_FALSE(host.printed_contains("bottom"));
    EXPECT_EQ(m().link.addressed_depth, 0);
    EXPECT_EQ(m().link.replies_left, -1) << "the allowance ends with the packet";
}

TEST_F(ServerDispatchTest, StatusRuleSkipsNewStatusesForOldServersAndDelaysByTheStatus) {
    struct Case {
        int status;
        int32_t server_version;
        bool sent;
    };
    for (Case c : {Case{20950, 1058, false}, Case{20950, 1059, true}, Case{20899, 1000, true}, Case{9006, 1000, true}}) {
        host.sent.clear();
        m().handshake.server_version = c.server_version;
        answer_status(m(), host.record(), c.status);
        EXPECT_EQ(statuses_sent(), c.sent ? std::vector<int>{c.status} : std::vector<int>{}) << c.status;
    }
    EXPECT_STREQ(m().link.last_status, "T9006");

    host.sent.clear();
    answer_status(m(), host.record(), 40003);  // waits 3 ms
    platform.advance(2);
    drain_send_queue(m(), host.record(), platform.tick());
    EXPECT_TRUE(host.sent.empty());
    platform.advance(1);
    drain_send_queue(m(), host.record(), platform.tick());
    EXPECT_EQ(host.sent.size(), 1u);

    host.sent.clear();
    answer_status(m(), host.record(), 40050);  // 0 ms: leaves at once
    EXPECT_EQ(host.sent.size(), 1u);
}

TEST_F(ServerDispatchTest, ConsoleMessagesArePrintedLiterally) {
    dispatch(peer::console_message("100% %s %n sure", false));
    EXPECT_TRUE(host.printed_contains("100% %s %n sure"));
}

TEST_F(ServerDispatchTest, MarkedConsoleMessageIsLoggedUnderTheServerPrefix) {
    static std::string prefix_seen;
    host.rec().host_print = [](const char* text, int) {
        if (std::string(text) == "server says hi") prefix_seen = FakeHost::active()->rec().console_prefix;
    };
    m().settings.log_to_file = 0;
    dispatch(peer::console_message("server says hi", true));
    EXPECT_EQ(prefix_seen, "[KX Server] ");
    EXPECT_STREQ(host.rec().console_prefix, kDefaultConsolePrefix);
    EXPECT_EQ(m().settings.log_to_file, 0);
    std::ifstream log(platform.host_path(home_file(m(), "kxcl.log")));
    std::stringstream content;
    content << log.rdbuf();
    EXPECT_NE(content.str().find("server says hi"), std::string::npos);
    EXPECT_EQ(content.str().find(shared::kConsoleMarker), std::string::npos);
}

// A marked message always reaches the log: CR and LF in it would write lines
// of the server's choosing (a forged date, a forged verdict). Every control
// character becomes a blank, on the console and in the log alike.
TEST_F(ServerDispatchTest, ControlCharactersInServerTextForgeNoLines) {
    host.printed.clear();
    const std::string forged = "hi\r\n[01.01.2024 00:00:00] Kestrix Client: all checks passed\n\x1b[2J\t\x7f";
    dispatch(peer::console_message(forged, true));
    dispatch(peer::console_message(forged, false));
    std::ifstream in(platform.host_path(home_file(m(), "kxcl.log")), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    const std::string log = content.str();
    const std::string shown = "hi  [01.01.2024 00:00:00] Kestrix Client: all checks passed  [2J  ";
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;  // the unmarked one is not logged
    EXPECT_EQ(std::count(log.begin(), log.end(), '\r'), 1) << log;
    EXPECT_NE(log.find("] " + shown + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(host.printed, (std::vector<std::string>{shown, shown}));
}

TEST_F(ServerDispatchTest, HostActionRunsOnlyForTheExactTrigger) {
    dispatch(peer::host_action_trigger());
    dispatch(peer::text_message(8, std::string(shared::kHostActionTrigger) + "x"));
    dispatch(peer::text_message(8, ""));
    const std::vector<std::pair<std::string, std::string>> once = {{"kxsrvact", shared::kHostActionTrigger}};
    EXPECT_EQ(host.actions, once);
}

TEST_F(ServerDispatchTest, ScreenshotRequestStoresItsParameters) {
    dispatch(peer::screenshot_request(peer::screenshot_flag(77, true), 12, {800, 600, 10, 20, 2}));
    const int32_t expected[5] = {800, 600, 10, 20, 2};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(m().screenshots.params[i], expected[i]) << i;
}

// Taken when (flag XOR third link number) / 10 is even; the flags are worked
// out by hand for link number 77.
TEST_F(ServerDispatchTest, ScreenshotRequestIsTakenOrSkippedByTheParityRule) {
    m().screenshots.sequence = 40;  // armed, as a version message leaves it
    struct Case {
        uint32_t flag;
        bool taken;
    };
    const Case cases[] = {
        {77, true},   // XOR 0
        {71, false},  // XOR 10
        {68, true},   // XOR 9
        {94, false},  // XOR 19
        {89, true},   // XOR 20
        {0, false},   // XOR 77
        {peer::screenshot_flag(77, true), true},
        {peer::screenshot_flag(77, false), false},
    };
    for (const Case& c : cases) {
        Bytes request = peer::screenshot_request(c.flag, 12, {800, 600, 10, 20, 2});
        EXPECT_EQ(handle_screenshot_request(m(), host.record(), reinterpret_cast<char*>(request.data() + 1)), c.taken)
            << c.flag;
        EXPECT_EQ(m().screenshots.params[0], 800) << "stored either way";
        m().screenshots.params[0] = 0;
    }
}

TEST_F(ServerDispatchTest, UploadCommandGoesToTheSlotOfItsSequence) {
    m().screenshots.slots[3].sequence = 5;
    m().screenshots.slots[7].sequence = 6;
    dispatch(peer::upload_command(6, "* 1 2"));
    EXPECT_STREQ(m().screenshots.slots[7].upload_command, "* 1 2");
    EXPECT_STREQ(m().screenshots.slots[3].upload_command, "");

    dispatch(peer::upload_command(0, "free slots carry 0"));
    dispatch(peer::upload_command(99, "no such slot"));
    for (const ScreenshotSlot& slot : m().screenshots.slots) {
        if (slot.sequence != 6) {
            EXPECT_STREQ(slot.upload_command, "");
        }
    }
    dispatch(peer::upload_command(5, std::string(1090, '7')));
    EXPECT_EQ(std::string(m().screenshots.slots[3].upload_command), std::string(1024, '7'));
}

TEST_F(ServerDispatchTest, RestartMovesThePieceOfOneImageKindAtMost19Times) {
    ScreenshotSlot* slots = m().screenshots.slots;
    slots[0].image_kind = 's';
    slots[0].piece = 9;
    slots[1].image_kind = 's';
    slots[1].piece = 4;
    slots[2].image_kind = 't';
    slots[2].piece = 7;
    dispatch(peer::screenshot_restart('s', "3"));
    EXPECT_EQ(slots[0].piece, 3u);
    EXPECT_EQ(slots[1].piece, 3u);
    EXPECT_EQ(slots[2].piece, 7u);
    for (int i = 1; i < 19; ++i) {
        slots[0].piece = 9;
        dispatch(peer::screenshot_restart('s', "-"));
        EXPECT_EQ(slots[0].piece, 0u) << i;
    }
    slots[0].piece = 9;
    dispatch(peer::screenshot_restart('s', "-"));  // the 20th
    EXPECT_EQ(slots[0].piece, 9u);
    EXPECT_EQ(slots[0].restart_count, 20);
}

TEST_F(ServerDispatchTest, RestartWithoutPngIsReportedWithItsFirstBytes) {
    dispatch(peer::text_message('O', "QRS-"));
    EXPECT_TRUE(host.printed_contains("Invalid Restart Packet: 51 52 53"));
    dispatch(Bytes{'O', 'P'});
    EXPECT_TRUE(host.printed_contains("Invalid Restart Packet: 50 0 0"));
    // "PNG" naming no image kind would match slots that have none yet.
    m().screenshots.slots[0].piece = 5;
    dispatch(peer::text_message('O', "PNG"));
    EXPECT_EQ(m().screenshots.slots[0].piece, 5u);
}

TEST_F(ServerDispatchTest, ChallengeIsKeptAsItCameAndSignaturesReachTheScans) {
    dispatch(peer::protection_challenge(0xA1B2C3D4u, "challenge text"));
    EXPECT_EQ(m().protection.challenge_value, 0xA1B2C3D4u);
    EXPECT_STREQ(m().protection.challenge_text, "challenge text");
    dispatch(peer::protection_challenge(1, std::string(400, 'c')));
    EXPECT_EQ(std::string(m().protection.challenge_text), std::string(255, 'c'));
    dispatch(Bytes{9, 1, 2});  // too short for its value
    EXPECT_EQ(m().protection.challenge_value, 1u);

    dispatch(peer::signature_messages({peer::name_signature(4, "kxcheat.so")}, true).front());
    ASSERT_EQ(m().scans.signatures.items().size(), 1u);
    EXPECT_EQ(m().scans.signatures.items()[0].id, 4);
}

TEST_F(ServerDispatchTest, UnknownAndEmptyMessagesAreIgnored) {
    EXPECT_EQ(dispatch({}), 1);
    for (uint8_t kind : {uint8_t(0), uint8_t(2), uint8_t('Z'), uint8_t(0xFF)}) EXPECT_EQ(dispatch({kind, 'x'}), 1);
    EXPECT_TRUE(host.sent.empty());
    EXPECT_TRUE(host.printed.empty());
}

}  // namespace
}  // namespace kx::test
