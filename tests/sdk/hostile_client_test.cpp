// The server SDK's engine against a client that runs no module: plain
// frames under any session id, one payload's worth of package requests,
// floods of cvar reports. A fake clock moves; what the client could make
// the server do (messages handled, package reads and pieces, log lines,
// sessions taken) stays within the bounds.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine.h"
#include "kestrix/server.h"
#include "kestrix/shared_values.h"
#include "kxpeer/update.h"
#include "kxpeer/wire.h"

namespace kx::test {
namespace {

using peer::Bytes;

Bytes text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

Bytes identifier_frame(uint32_t session) {
    Bytes answer{shared::kIdentifierAnswerKind};
    for (int i = 0; i < 4; ++i) answer.push_back(uint8_t(session >> (8 * i)));
    for (char c : std::string("HOSTILE")) answer.push_back(uint8_t(c));
    answer.push_back(0);
    return peer::plain_frame(session, answer);
}

Bytes package_request() { return text(std::string(1, shared::kAgentPackageRequest) + "l 132 131"); }
Bytes violation_report(int n) { return text("Lcom_maxfps = \"" + std::to_string(500 + n) + "\""); }

class HostileClient : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("kx_sdk_hostile_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        // A 1 MiB package: what the attack made the old server read 630 times.
        const peer::PackageInfo info{'a', 'l', 132};
        std::ofstream(folder / peer::package_file_name(info), std::ios::binary) << std::string(1 << 20, 'x');
        settings.package_folder = folder.string();
        settings.scan_period_ms = 0;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    void make() {
        engine = std::make_unique<server::Engine>(settings);
        ASSERT_EQ(engine->set_rules("com_maxfps in 30 125\n", nullptr), KX_SERVER_OK);
    }

    // Events and payloads since the last call: log lines and payloads counted.
    void drain(int slot = 0) {
        kx_server_event e;
        while (engine->next_event(e) == KX_SERVER_OK) {
            if (e.kind == KX_SERVER_EVENT_LOG && e.slot == slot) logs.push_back(e.text);
        }
        unsigned char buffer[KX_SERVER_MAX_PAYLOAD];
        size_t size = 0;
        while (engine->next_payload(slot, nullptr, buffer, sizeof buffer, &size) == KX_SERVER_OK) {
            ++payloads;
            if (size > 8 && buffer[3] == 'P' && buffer[8] == 'H') ++pieces;
        }
    }

    void payload(const Bytes& frame, int slot = 0) { engine->client_payload(slot, frame.data(), frame.size()); }

    // The client answers the probe as a module would, so that what follows
    // is taken under its session.
    void enter_with_session(uint32_t session, int slot = 0) {
        engine->client_entered(slot, "Hostile", "10.0.0.9:27960");
        engine->frame(now);
        payload(identifier_frame(session), slot);
        engine->frame(now += 50);
    }

    kx_server_client_state state(int slot = 0) {
        kx_server_client_state s{};
        s.struct_size = sizeof s;
        engine->client_info(slot, s);
        return s;
    }

    std::filesystem::path folder;
    server::Settings settings;
    std::unique_ptr<server::Engine> engine;
    uint64_t now = 1000;
    std::vector<std::string> logs;
    int payloads = 0, pieces = 0;
};

TEST_F(HostileClient, SixHundredThirtyPackageRequestsInOneFrameReadThePackageOnceAndServeFewPieces) {
    make();
    enter_with_session(0xBAD5EED);
    drain();
    logs.clear();
    const Bytes request = peer::plain_frame(0xBAD5EED, package_request());
    for (int i = 0; i < 630; ++i) payload(request);
    for (int f = 0; f < 20; ++f) engine->frame(now += 50);
    drain();

    EXPECT_EQ(engine->package_reads(), 1u) << "the package is read from disk once";
    EXPECT_LE(pieces, 20) << "one piece a frame";
    EXPECT_GT(pieces, 0) << "the first request is still served";
    EXPECT_LE(logs.size(), 60u) << "the default bound of a minute's lines";
    const auto s = state();
    EXPECT_GE(s.frames_dropped, 630u - 64u) << "over the frame's bound, the rest is dropped";

    // A second client that asks gets the same pieces, read and cut no more.
    enter_with_session(0xC0FFEE, 1);
    payload(peer::plain_frame(0xC0FFEE, package_request()), 1);
    for (int f = 0; f < 30; ++f) engine->frame(now += 50);
    EXPECT_EQ(engine->package_reads(), 1u);
    const auto package = engine->packages().get(peer::package_file_name({'a', 'l', 132}));
    ASSERT_NE(package, nullptr);
    // Client 0 was sent a piece in each of 52 frames, client 1 in 31 of them:
    // the pieces it got were the ones already cut.
    EXPECT_EQ(package->pieces_cut(), 52u) << "each piece cut once, when first sent";
}

TEST_F(HostileClient, ThePackageOfTheWantedAgentIsReadBeforeAnyClientAsks) {
    settings.agent_version = 132;
    make();
    EXPECT_EQ(engine->package_reads(), 1u);
    enter_with_session(0x7777);
    payload(peer::plain_frame(0x7777, package_request()));
    EXPECT_EQ(engine->package_reads(), 1u);
}

TEST_F(HostileClient, FramesUnderOtherSessionIdsAreDroppedSilentlyAndCounted) {
    make();
    enter_with_session(0x1111);
    drain();
    logs.clear();
    for (uint32_t id = 1; id <= 500; ++id) {
        payload(peer::plain_frame(0x5000 + id, violation_report(int(id))));
        if (id % 50 == 0) engine->frame(now += 50);
    }
    drain();
    EXPECT_EQ(state().session_id, 0x1111u) << "no other session was taken";
    EXPECT_EQ(state().frames_dropped, 500u);
    EXPECT_TRUE(logs.empty()) << logs.front();
    EXPECT_EQ(state().violations, 0u);

    // Identifier answers naming new sessions: a restart is taken a few
    // times a minute, answering this side's own probe, and no more.
    for (uint32_t id = 1; id <= 100; ++id) {
        payload(identifier_frame(0x9000 + id));
        engine->frame(now += 1100);  // a probe a second goes out for them
    }
    drain();
    int restarts = 0;
    for (const auto& line : logs) restarts += line.find("restarted") != std::string::npos;
    EXPECT_LE(restarts, 3 * 2 + 3) << "110 s at three a minute";
    EXPECT_GT(restarts, 0) << "a module that really restarted is still taken";
}

TEST_F(HostileClient, AFloodOfReportsLogsABoundedNumberOfLinesAndSaysHowManyItLeftOut) {
    make();
    enter_with_session(0x2222);
    drain();
    logs.clear();
    for (int i = 0; i < 2000; ++i) {
        payload(peer::plain_frame(0x2222, text("Mcom_maxfps = \"" + std::to_string(i) + "\"")));
        if (i % 64 == 63) engine->frame(now += 50);
    }
    drain();
    EXPECT_LE(logs.size(), 60u);
    EXPECT_GT(state().log_lines_suppressed, 0u);

    now += 60000;
    engine->frame(now);
    payload(peer::plain_frame(0x2222, text("Mcom_maxfps = \"85\"")));
    drain();
    ASSERT_FALSE(logs.empty());
    bool summary = false;
    for (const auto& line : logs) summary |= line.find("lines suppressed") != std::string::npos;
    EXPECT_TRUE(summary) << logs.back();
}

TEST_F(HostileClient, MessagesPerMinuteAreBoundedWhateverTheFrames) {
    settings.bounds.messages_per_minute = 100;
    make();
    enter_with_session(0x3333);
    drain();
    int values = 0;
    for (int i = 0; i < 1000; ++i) {
        payload(peer::plain_frame(0x3333, text("Mr_gamma = \"1\"")));
        engine->frame(now += 10);  // a frame each: the frame's bound never bites
        kx_server_event e;
        while (engine->next_event(e) == KX_SERVER_OK) values += e.kind == KX_SERVER_EVENT_CVAR_VALUE;
    }
    EXPECT_LE(values, 200) << "10 s of frames, at most two windows of 100";
    EXPECT_GE(values, 90) << "the handshake took one of them";
}

TEST_F(HostileClient, BytesSentToOneClientPerMinuteAreBounded) {
    settings.bounds.bytes_per_minute = 64 * 1024;
    make();
    enter_with_session(0x4444);
    drain();
    payload(peer::plain_frame(0x4444, package_request()));
    size_t bytes = 0;
    for (int f = 0; f < 1000; ++f) {  // 50 s of frames
        engine->frame(now += 50);
        unsigned char buffer[KX_SERVER_MAX_PAYLOAD];
        size_t size = 0;
        while (engine->next_payload(0, nullptr, buffer, sizeof buffer, &size) == KX_SERVER_OK) bytes += size;
    }
    EXPECT_LE(bytes, 64u * 1024 + 2048);
    EXPECT_GT(bytes, 32u * 1024);
}

}  // namespace
}  // namespace kx::test
