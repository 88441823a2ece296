#include <gtest/gtest.h>

#include <algorithm>

#include "kestrix/shared_values.h"
#include "link_fixture.h"
#include "server/framing.h"
#include "server/status.h"

namespace kx::test {
namespace {

std::vector<std::pair<std::string, std::string>> g_extension_calls;
void KX_CDECL record_extension(const char* name, const char* text) { g_extension_calls.emplace_back(name, text); }

class HandshakeTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        g_extension_calls.clear();
        extension.magic = KX_EXTENSION_MAGIC;
        extension.extension_action = record_extension;
        m().extension = &extension;
        m().agent_version = 7;
        version.wanted_agent_version = 7;
        version.link_numbers = {1001, 2002, 3003, 0x00ABCDEF};
        version.assigned_id = "00112233445566778899aabbccddeeff";
    }
    void send_version() { deliver_plain(peer::version_message(version)); }
    int printed(const std::string& text) { return host.count_printed(text); }

    HostExtension extension{};
    peer::VersionInfo version;
};

TEST_F(HandshakeTest, AcceptedVersionKeysTheLinkAndAcknowledges) {
    send_version();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(host.rec().link_numbers[i], version.link_numbers[size_t(i)]);
    ASSERT_EQ(host.sent.size(), 1u);
    peer::ClientFrame ack = last_sent(peer::derive_link_key(version.link_numbers));
    ASSERT_EQ(ack.status, peer::FrameStatus::ok);
    EXPECT_EQ(ack.kind, 'E');
    EXPECT_TRUE(peer::is_acknowledgement(ack.message));

    EXPECT_STREQ(host.rec().player_id_text, "00112233445566778899aabbccddeeff");
    EXPECT_EQ(printed("KX Server assigned guid = 00112233445566778899aabbccddeeff"), 1);
    send_version();
    EXPECT_EQ(printed("KX Server assigned guid"), 1);
}

TEST_F(HandshakeTest, OlderWantedVersionsRaiseTheWarning) {
    struct Case {
        int32_t client;
        int32_t agent;
        const char* versions;  // null: no warning
    };
    const Case cases[] = {
        {1288, 7, "C1.288 "}, {1289, 5, "A5"}, {1050, 6, "C1.050 A6"}, {1289, 7, nullptr}, {1290, 8, nullptr}, {0, 0, nullptr},
    };
    for (const Case& c : cases) {
        host.printed.clear();
        g_extension_calls.clear();
        m().agent_version = 7;  // a mismatch before removed the agent
        version.wanted_client_version = c.client;
        version.wanted_agent_version = c.agent;
        send_version();
        if (c.versions == nullptr) {
            EXPECT_EQ(printed("Old Version"), 0) << c.client;
            EXPECT_TRUE(g_extension_calls.empty());
            continue;
        }
        const std::string warning = std::string("  Kestrix Reports KX Server Running Old Version ") + c.versions;
        EXPECT_EQ(std::count(host.printed.begin(), host.printed.end(), warning), 1) << c.client;
        ASSERT_EQ(g_extension_calls.size(), 1u);
        EXPECT_EQ(g_extension_calls[0].second, "KX *WARNING*: " + warning);
    }
}

TEST_F(HandshakeTest, WarningIsPrintedUnderTheWarningPrefixWhichIsThenRestored) {
    static std::string prefix_seen;
    host.rec().host_print = [](const char* text, int) {
        if (std::string(text).find("Old Version") != std::string::npos) {
            prefix_seen = FakeHost::active()->rec().console_prefix;
        }
    };
    version.wanted_client_version = 1288;
    send_version();
    EXPECT_EQ(prefix_seen, "*WARNING*");
    EXPECT_STREQ(host.rec().console_prefix, kDefaultConsolePrefix);
}

TEST_F(HandshakeTest, ServerWantingAnOlderClientLeavesTheLinkPlain) {
    version.wanted_client_version = 1288;
    send_version();
    EXPECT_TRUE(host.sent.empty());  // no acknowledgement
    Bytes message = bytes_of("T1");
    send_message(m(), host.record(), message.data(), int(message.size()));
    EXPECT_EQ(last_sent().kind, 'P');
}

TEST_F(HandshakeTest, MissingIdentifierAssignsNothing) {
    std::snprintf(host.rec().player_id_text, KX_PLAYER_ID_SIZE, "%s", "localidentity");
    for (const char* id : {"", "?", "?whatever"}) {
        version.assigned_id = id;
        send_version();
        EXPECT_STREQ(m().handshake.assigned_id, "?") << id;
        EXPECT_STREQ(host.rec().player_id_text, "localidentity") << id;
    }
    EXPECT_EQ(printed("assigned guid"), 0);
}

TEST_F(HandshakeTest, LongIdentifierIsCutTo32Characters) {
    // The peer refuses to assign what the client cannot hold: put it in by hand.
    version.assigned_id.clear();
    Bytes message = peer::version_message(version);
    message.insert(message.end() - 1, 40, 'f');
    deliver_plain(message);
    EXPECT_EQ(std::string(m().handshake.assigned_id), std::string(32, 'f'));
}

TEST_F(HandshakeTest, InformationLineAtMostOnceIn120Seconds) {
    const std::string line = "KX Server K v1.092";
    send_version();
    EXPECT_EQ(printed(line), 1);
    platform.advance(60000);
    version.link_numbers[0] += 1;
    send_version();
    EXPECT_EQ(printed(line), 1);
    platform.advance(60001);
    version.link_numbers[0] += 1;
    send_version();
    EXPECT_EQ(printed(line), 2);
    platform.advance(200000);
    send_version();  // same first number: no line
    EXPECT_EQ(printed(line), 2);
}

TEST_F(HandshakeTest, AutoexecRunsOncePerGameServerThroughTheExtension) {
    std::snprintf(m().settings.autoexec, sizeof m().settings.autoexec, "%s", "server.cfg");
    send_version();
    send_version();
    const std::vector<std::pair<std::string, std::string>> once = {{"kxautoex", "exec server.cfg"}};
    EXPECT_EQ(g_extension_calls, once);

    reset_handshake_for_server(m(), true);
    g_extension_calls.clear();
    send_version();
    EXPECT_EQ(g_extension_calls, once);

    reset_handshake_for_server(m(), true);
    g_extension_calls.clear();
    m().extension = nullptr;
    send_version();
    EXPECT_TRUE(g_extension_calls.empty());
    EXPECT_TRUE(m().handshake.seen);
}

TEST_F(HandshakeTest, VersionMessageMakesTheTimersDue) {
    const uint32_t now = platform.tick();
    m().half_minute_tick = now - 5000;
    m().protection.scan_tick = now - 5000;
    send_version();
    EXPECT_EQ(m().half_minute_tick, now - 31000);
    EXPECT_EQ(m().protection.scan_tick, now - 68000);

    m().half_minute_tick = now - 40000;  // already due: left alone
    send_version();
    EXPECT_EQ(m().half_minute_tick, now - 40000);
}

TEST_F(HandshakeTest, ScreenshotSequenceIsArmedFromTheFourthNumber) {
    send_version();
    // The handshake's own screenshot takes the first number.
    EXPECT_EQ(m().screenshots.slots[0].sequence, 0xABCDEFu);
    EXPECT_EQ(m().screenshots.sequence, 0xABCDF0u);
    m().screenshots.sequence = 0xABCDF5;  // slots took numbers since
    send_version();
    EXPECT_EQ(m().screenshots.sequence, 0xABCDF5u);
    version.link_numbers[3] = 0x7000000;  // low 24 bits zero
    send_version();
    EXPECT_EQ(m().screenshots.sequence, 1u);
}

TEST_F(HandshakeTest, MismatchForgetsTheLinkNumberUnlessAFileIsStillArriving) {
    version.wanted_agent_version = 8;
    m().transfer.data.reset(new uint8_t[16]);
    std::snprintf(m().transfer.name, sizeof m().transfer.name, "%s", "htm\\wa000008.htm");
    m().transfer.activity = platform.tick() - 19999;
    send_version();
    EXPECT_EQ(m().handshake.last_link_number, 1001);
    EXPECT_TRUE(m().transfer.data);

    platform.advance(1);
    send_version();
    EXPECT_EQ(m().handshake.last_link_number, 0);
    EXPECT_FALSE(m().transfer.data);
    EXPECT_EQ(m().transfer.name[0], '\0');
    EXPECT_TRUE(host.sent.empty());
}

}  // namespace
}  // namespace kx::test
