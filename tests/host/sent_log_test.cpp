// kx_SentList: what the module sent, as the player reads it.
#include "host/sent_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "commands/command_fixture.h"
#include "kestrix/shared_values.h"
#include "kxpeer/answers.h"
#include "kxpeer/queries.h"
#include "screenshot/slots.h"
#include "server/framing.h"
#include "server/send_queue.h"
#include "support/connected_fixture.h"

namespace kx::test {
namespace {

class SentLogTest : public ConnectedTest {
protected:
    void key_the_link() {
        server = peer::ServerLink(version);
        exchange(server, peer::console_message("hello", false));
        exchange(server, server.version());
        ASSERT_TRUE(server.keyed());
        reset_screenshot_slots(m());
        host.printed.clear();
    }
    void run(const std::string& line) {
        std::string copy = line;
        dispatch_command(m(), host.record(), int(copy.size()), copy.data(), 0, 1);
        cycles(2);
    }
    std::vector<std::string> listing() {
        host.printed.clear();
        run("kx_SentList");
        return host.printed;
    }
    std::string line_with(const std::string& text) {
        for (const std::string& line : listing()) {
            if (line.find(text) != std::string::npos) return line;
        }
        return "";
    }

    peer::ServerLink server{version};
};

TEST_F(SentLogTest, ListsWhatLeftWithoutItsSecrets) {
    EXPECT_EQ(listing(), std::vector<std::string>{"Nothing sent yet"});
    key_the_link();
    run("kx_CvarVal com_maxfps");
    run("kx_RegNameFull Player secret");
    const std::string digest = peer::registered_name_digest("secret");

    const std::vector<std::string> lines = listing();
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find(digest), std::string::npos) << line;
        EXPECT_EQ(line.find("secret\""), std::string::npos) << line;
    }
    EXPECT_NE(line_with("player identifier").find("to server 10.0.0.5:960: "), std::string::npos);
    EXPECT_NE(line_with("version acknowledgement, 5 bytes: 119"), "");
    EXPECT_NE(line_with("cvar value request, 13 bytes: com_maxfps"), "");
    // The name's match is readable, its password's digest is not.
    EXPECT_NE(line_with("registered names"), "");
    EXPECT_NE(line_with("registered names").find("\"Player\" (secret) 1"), std::string::npos)
        << line_with("registered names");
    // The age moves with the clock, in tenths of a second.
    auto age = [&] {
        const std::string line = line_with("cvar value request");
        const size_t to = line.find("s ago"), from = line.find(' ');
        return std::stod(line.substr(from + 1, to - from - 1));
    };
    const double before = age();
    platform.advance(12300);
    EXPECT_NEAR(age() - before, 12.3, 0.15);
}

TEST_F(SentLogTest, KeepsTheLatestInFixedSlots) {
    key_the_link();
    const uint32_t before = m().sent_log.count;
    for (int i = 0; i < kSentLogSlots + 8; ++i) run("kx_CvarVal v" + std::to_string(i));
    const std::vector<std::string> lines = listing();
    const uint32_t total = m().sent_log.count;
    EXPECT_EQ(total, before + kSentLogSlots + 8);
    ASSERT_EQ(lines.size(), size_t(kSentLogSlots) + 1);
    EXPECT_EQ(lines[0], "The last 32 of " + std::to_string(total) + " messages sent:");
    EXPECT_EQ(lines[1].rfind("#" + std::to_string(total - kSentLogSlots + 1) + " ", 0), 0u) << lines[1];
    EXPECT_NE(lines.back().find(": v" + std::to_string(kSentLogSlots + 7)), std::string::npos) << lines.back();
}

TEST_F(SentLogTest, QueuedAnswersShowWaitingThenSent) {
    key_the_link();
    const std::string answer = "BNnofile.pk3 NOT_FOUND";
    queue_message(m(), host.record(), answer.c_str(), int(answer.size()) + 1, 1000);
    const SentRecord& r = m().sent_log.slots[(m().sent_log.count - 1) % kSentLogSlots];
    EXPECT_STREQ(r.kind, "file piece digest");
    EXPECT_EQ(r.state, SentState::waiting);
    EXPECT_NE(line_with("file piece digest").find(" waiting to server 10.0.0.5:960: "), std::string::npos);
    host.sent.clear();
    drain_send_queue(m(), host.record(), platform.tick() + 1000);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(r.state, SentState::sent);
    EXPECT_NE(line_with("file piece digest").find("ago to server 10.0.0.5:960: file piece digest, 23 bytes: nofile.pk3 NOT_FOUND"),
              std::string::npos);

    // A queued answer whose link is gone when it falls due is shown dropped.
    queue_message(m(), host.record(), answer.c_str(), int(answer.size()) + 1, 1000);
    m().link.link_count = 0;
    drain_send_queue(m(), host.record(), platform.tick() + 1000);
    EXPECT_EQ(m().sent_log.slots[(m().sent_log.count - 1) % kSentLogSlots].state, SentState::dropped);
}

TEST_F(SentLogTest, AnUploadTakesOneRecordForItsPiecesAndOneForItsHeader) {
    key_the_link();
    const uint32_t before = m().sent_log.count;
    const std::string header = "G5000 0123456789ABCDEF0123456789ABCDEF Akx000007.png";
    auto piece = [](int number, char image) {
        std::string p = {'H', char(number >> 8), char(number & 0xFF), image};
        return p + std::string(1024, '\x89');
    };
    auto send = [&](const std::string& bytes) {
        transmit_message(m(), host.record(), reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()));
    };
    send(header + std::string(1, '\0'));
    for (int i = 0; i < 5; ++i) {
        send(piece(i, 'A'));
        send(header + std::string(1, '\0'));  // repeated until the upload pauses
    }
    send(piece(0, 'B'));  // another upload's first piece
    EXPECT_EQ(m().sent_log.count, before + 3);
    EXPECT_NE(line_with("screenshot upload header (6 times), 318 bytes"), "") << line_with("header");
    EXPECT_NE(line_with("screenshot piece, 5140 bytes: 5 pieces, the last piece 4"), "") << line_with("piece");
    EXPECT_NE(line_with("screenshot piece, 1028 bytes: piece 0"), "");
}

TEST_F(SentLogTest, NothingIsRecordedWithoutAServerLink) {
    // Offline the requests say why and send nothing: nothing to list.
    run("kx_CvarVal com_maxfps");
    EXPECT_EQ(listing(), std::vector<std::string>{"Nothing sent yet"});
}

struct Described {
    std::string message;
    const char* kind;
    const char* text;
};

TEST(SentLogKinds, EachMessageKindReadsAsItsName) {
    using namespace shared;
    const std::string nul(1, '\0');
    const Described cases[] = {
        {std::string(kPlayerListPrefix) + "3" + nul, "player list request", "3"},
        {std::string(kPowerPrefix) + nul, "power request", ""},
        {std::string(kKickVotePrefix) + "1" + nul, "kick vote", "1"},
        {"Vstatus now" + nul, "remote console line", "status now"},
        // A finding names its scan's selector and a signature number.
        {std::string("V") + kScanModules + "3 digest ABC /x.so" + nul, "scan finding", "3 digest ABC /x.so"},
        {std::string("B") + kScanTracer + "0" + nul, "tracer check", "0"},
        {std::string("BW") + std::string("\x24\x4E\x00\x00", 4), "last check status", "20004"},
        {"T20004" + nul, "status", "20004"},
        {"R\"Me\" \"0123456789ABCDEF0123456789ABCDEF\" 1 \"Clan\" \"FEDCBA9876543210FEDCBA9876543210\" 2 " + nul,
         "registered names", "\"Me\" (secret) 1 \"Clan\" (secret) 2 "},
        {std::string("H\x00\x07", 3) + "c" + std::string(20, '\x89'), "screenshot piece", "piece 7"},
        {std::string("J\x01\x02\x03\x04") + "player-id" + nul, "player identifier", "player-id"},
        {"A[+attack = mouse1] " + nul, "binding search answer", "[+attack = mouse1] "},
        {"\x7f\x01" + nul, "other", ".."},
    };
    for (const Described& c : cases) {
        char text[kSentTextLength + 1];
        const char* kind = describe_server_message(reinterpret_cast<const uint8_t*>(c.message.data()),
                                                   int(c.message.size()), text, sizeof text);
        EXPECT_STREQ(kind, c.kind) << c.message;
        EXPECT_STREQ(text, c.text) << c.message;
    }
    // A long readable part ends in "..." within its room.
    const std::string long_text = "BR " + std::string(200, 'x') + nul;
    char text[kSentTextLength + 1];
    describe_server_message(reinterpret_cast<const uint8_t*>(long_text.data()), int(long_text.size()), text,
                            sizeof text);
    EXPECT_EQ(std::strlen(text), size_t(kSentTextLength));
    EXPECT_EQ(std::string(text).substr(kSentTextLength - 3), "...");
}

}  // namespace
}  // namespace kx::test
