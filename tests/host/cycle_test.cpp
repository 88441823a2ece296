#include "host/cycle.h"

#include "commands/command_dispatch.h"
#include "host/datagram_socket.h"
#include "host/identity.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/module_fixture.h"
#include "support/os_seam.h"
#include "support/recording_router.h"

namespace kx::test {
namespace {

class CycleTest : public ModuleTest {
protected:
    void SetUp() override {
        start();
        RecordingRouter::install(m());
    }
    size_t service_calls(int code) const {
        size_t n = 0;
        for (const auto& call : host.service_calls) n += call.first == code;
        return n;
    }
};

TEST_F(CycleTest, CallInsideTheIntervalOnlyWatchesTheServer) {
    platform.advance(1000);
    ca(0);
    uint32_t parity = m().cycle_parity;
    uint32_t last = m().last_cycle_tick;
    size_t watched = service_calls(KX_SVC_SERVER_ADDRESS);
    platform.advance(10);
    ca(0);
    EXPECT_EQ(service_calls(KX_SVC_SERVER_ADDRESS), watched + 1) << "the server watch runs on every call";
    EXPECT_EQ(m().cycle_parity, int(parity));
    EXPECT_EQ(m().last_cycle_tick, last);
}

TEST_F(CycleTest, SteadyStateAlternatesAndAConsoleLineForcesBothPasses) {
    // A datagram shows a work pass, a posted packet an event pass.
    m().settings.net_port = 27960;
    platform.advance(100);
    run_work_pass(m(), host.record());
    auto step = [&](uint32_t advance) {
        RecordingRouter::packets.clear();
        platform.inject(27960, std::string("KX_CD"));
        std::string packet = "E";
        cb(KX_CB_EVENT_PACKET, 1, reinterpret_cast<kx_word>(packet.c_str()), 0);
        platform.advance(advance);
        ca(0);
        bool worked = false, evented = false;
        for (const auto& p : RecordingRouter::packets) {
            worked |= p == "KX_CD";
            evented |= p == "E";
        }
        return std::make_pair(worked, evented);
    };
    int works = 0, events = 0;
    for (int i = 0; i < 4; ++i) {
        auto [worked, evented] = step(100);
        EXPECT_NE(worked, evented) << "cycle " << i;
        works += worked;
        events += evented;
    }
    EXPECT_EQ(works, 2);
    EXPECT_EQ(events, 2);
    // Drain what is left, then land on a cycle that would be a work pass only.
    while (m().cycle_parity != 1) step(100);
    step(100);
    std::string line = "kx_nothing";
    cb(KX_CB_EVENT_CONSOLE, static_cast<kx_word>(line.size()), reinterpret_cast<kx_word>(line.c_str()), 0);
    EXPECT_EQ(m().last_cycle_tick, 0u);
    auto [worked, evented] = step(1);
    EXPECT_TRUE(worked);
    EXPECT_TRUE(evented);
}

TEST_F(CycleTest, ServerAddressIsSplitAndAChangeResetsOnce) {
    host.server_address = "10.0.0.5:960";
    cycles(1);
    EXPECT_STREQ(m().server_address, "10.0.0.5");
    EXPECT_EQ(m().server_port, 960);
    EXPECT_TRUE(m().server_connected);
    int messages = host.count_printed("connected to server 10.0.0.5:960");
    EXPECT_EQ(messages, 1);
    cycles(3);
    EXPECT_EQ(host.count_printed("connected to server"), 1) << "the same address again changes nothing";

    host.server_address = "10.0.0.5";
    cycles(1);
    EXPECT_STREQ(m().server_address, "");
    EXPECT_EQ(m().server_port, 0);

    host.server_address = "";
    cycles(1);
    EXPECT_FALSE(m().server_connected) << "an empty address is no server";
    host.server_address = "BOT";
    cycles(1);
    EXPECT_FALSE(m().server_connected);
}

TEST_F(CycleTest, GameVersionIsShownOnce) {
    EXPECT_EQ(host.count_printed("Game Version [unknown]"), 1);
    cycles(3);
    EXPECT_EQ(host.count_printed("Game Version ["), 1);
}

TEST_F(CycleTest, IdentityIsFilledFromTheFourthCallAndKept) {
    host.rec().player_id_text[0] = '\0';
    m().cycle_calls = 0;
    cycles(3);
    EXPECT_STREQ(host.rec().player_id_text, "");
    cycles(1);
    std::string id = host.rec().player_id_text;
    EXPECT_EQ(id.size(), 32u);
    // A later run of the module finds the same identifier in its home.
    Module second(platform);
    std::snprintf(second.home_directory, sizeof second.home_directory, "%s", m().home_directory);
    obtain_identity(second);
    EXPECT_EQ(id, second.identity_text);
}

class DatagramTest : public CycleTest {
protected:
    void SetUp() override {
        CycleTest::SetUp();
        m().settings.net_port = 27960;
    }
    void work_pass() {
        platform.advance(100);
        run_work_pass(m(), host.record());
    }
};

TEST_F(DatagramTest, PrefixIsStrippedAndBarePrefixDropped) {
    work_pass();
    ASSERT_GE(m().datagram_socket, 0);
    const auto* state = platform.socket_state(m().datagram_socket);
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->nonblocking);
    EXPECT_TRUE(state->reuse);
    platform.inject(27960, std::string("\xFF\xFF\xFF\xFF", 4));
    platform.inject(27960, std::string("\xFF\xFF\xFF\xFF" "KX_1 dir", 12));
    platform.inject(27960, std::string("KX_C payload"));
    work_pass();
    EXPECT_EQ(RecordingRouter::packets, (std::vector<std::string>{"KX_1 dir", "KX_C payload"}));
}

// The socket hears anyone: server frames pass only from the connected game
// server's address and port, master frames from anywhere.
TEST_F(DatagramTest, ServerFramesPassOnlyFromTheGameServer) {
    host.server_address = "10.0.0.5:960";
    cycles(2);
    ASSERT_TRUE(m().server_connected);
    RecordingRouter::packets.clear();
    platform.inject(27960, std::string("KX_Pforged"), "10.0.0.6", 960);
    platform.inject(27960, std::string("KX_Eforged"), "10.0.0.5", 961);
    platform.inject(27960, std::string("\xFF\xFF\xFF\xFFKX_Pforged"), "10.0.0.99", 960);
    platform.inject(27960, std::string("KX_Pserver"), "10.0.0.5", 960);
    platform.inject(27960, std::string("KX_Cmaster"), "10.9.9.9", 16567);
    work_pass();
    EXPECT_EQ(RecordingRouter::packets, (std::vector<std::string>{"KX_Pserver", "KX_Cmaster"}));
}

// A flood on the socket: one pass takes at most kMaxDatagramsPerPass
// datagrams, whoever sent them; the rest wait for later passes.
TEST_F(DatagramTest, OnePassTakesABoundedNumberOfDatagrams) {
    work_pass();
    ASSERT_GE(m().datagram_socket, 0);
    RecordingRouter::packets.clear();
    for (int i = 0; i < 1000; ++i) platform.inject(27960, std::string(i % 2 ? "KX_Cflood" : "KX_Pstranger"), "10.9.9.9", 5000);
    work_pass();
    EXPECT_EQ(RecordingRouter::packets.size(), size_t(kMaxDatagramsPerPass / 2));  // the strangers' 'P' frames are dropped
    EXPECT_EQ(platform.socket_state(m().datagram_socket)->inbox.size(), size_t(1000 - kMaxDatagramsPerPass));
    for (int i = 0; i < 3; ++i) work_pass();
    EXPECT_TRUE(platform.socket_state(m().datagram_socket)->inbox.empty());
    EXPECT_EQ(RecordingRouter::packets.size(), 500u);
}

TEST_F(DatagramTest, TakenPortIsReportedAndTheSettingCleared) {
    platform.take_port(27960);
    work_pass();
    EXPECT_TRUE(host.printed_contains("Network Socket error: cannot bind to port 27960"));
    EXPECT_EQ(m().settings.net_port, 0);
    EXPECT_EQ(platform.open_socket_count(), 1) << "kept until the next pass";
    work_pass();
    EXPECT_EQ(platform.open_socket_count(), 0);
    EXPECT_EQ(m().datagram_socket, -1);
}

// The one test over real loopback sockets, those of the system's platform.
TEST(SystemDatagram, LoopbackDatagramReachesTheRouter) {
    Platform& system = system_platform();
    Module module(system);
    FakeHost host;
    module.host = host.record();
    module.enabled = true;
    RecordingRouter::install(module);
    const uint16_t port = free_udp_port();
    ASSERT_NE(port, 0);
    module.settings.net_port = port;

    run_work_pass(module, host.record());
    ASSERT_GE(module.datagram_socket, 0);
    const int sender = system.udp_open();
    ASSERT_GE(sender, 0);
    const char message[] = "\xFF\xFF\xFF\xFFKX_Chello";
    EXPECT_EQ(system.udp_send_to(sender, "127.0.0.1", port, message, 13), 13);
    system.udp_close(sender);
    // Loopback delivery is immediate, but allow the kernel a few passes.
    for (int i = 0; i < 100 && RecordingRouter::packets.empty(); ++i) run_work_pass(module, host.record());
    ASSERT_EQ(RecordingRouter::packets.size(), 1u);
    EXPECT_EQ(RecordingRouter::packets[0], "KX_Chello");
}

class MasterDatagramTest : public ModuleTest {
protected:
    void SetUp() override {
        for (int i = 1; i <= 8; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, m().settings.master_name_pattern, i);
            platform.add_host(name, m().settings.master_fallback[2]);
        }
        host.server_address = "10.0.0.5:960";
    }
    int run_half_minutes(int n) {
        for (int i = 0; i < n; ++i) {
            platform.advance(30000);
            cycles(2);
        }
        return static_cast<int>(host.sent_to.size());
    }
};

TEST_F(MasterDatagramTest, AtMostFourEver) {
    start();
    EXPECT_STREQ(m().master_address, m().settings.master_fallback[2]);
    EXPECT_EQ(run_half_minutes(8), 4);
    for (const auto& d : host.sent_to) {
        EXPECT_EQ(d.address, m().master_address);
        EXPECT_EQ(d.port, 16567);
        EXPECT_EQ(d.bytes.back(), 0) << "sent with its NUL";
    }
    EXPECT_EQ(m().master_datagrams, 4u);
}

TEST_F(MasterDatagramTest, HelloIsListedWithItsTagHidden) {
    start();
    ASSERT_GE(run_half_minutes(1), 1);
    host.printed.clear();
    std::string line = "kx_SentList";
    dispatch_command(m(), host.record(), int(line.size()), line.data(), 0, 1);
    EXPECT_TRUE(host.printed_contains("to master " + std::string(m().master_address) + ":16567: master hello, " +
                                      std::to_string(host.sent_to[0].bytes.size()) + " bytes: kxhello (secret) 67"));
    for (const std::string& shown : host.printed) EXPECT_EQ(shown.find(m().random_tag), std::string::npos) << shown;
}

TEST_F(MasterDatagramTest, NoneInLanMode) {
    m().settings.lan = 1;
    start();
    EXPECT_TRUE(host.printed_contains("Bypassing DNS attempts due to KX Client running in LAN mode"));
    EXPECT_TRUE(platform.lookups().empty());
    EXPECT_EQ(run_half_minutes(6), 0);
}

TEST_F(MasterDatagramTest, UnknownAddressCountsAsUnresolved) {
    for (int i = 1; i <= 8; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, m().settings.master_name_pattern, i);
        platform.add_host(name, "192.0.2.99");
    }
    start();
    EXPECT_STREQ(m().master_address, "");
    EXPECT_TRUE(host.printed_contains("DNS Resolution failed: using 0 cached hostnamed resolutions"));
    EXPECT_EQ(run_half_minutes(3), 0);
}

// KX_MASTERNAME from the home's kxcl.cfg, read before the start-up lookup:
// a dotted address or an empty name asks the system nothing, and the text
// is taken as it is, never as a format.
struct MasterNameCase {
    const char* setting;
    std::vector<std::string> lookups;  // the names that may be looked up, once
    const char* printed;
};

class MasterNameTest : public MasterDatagramTest, public ::testing::WithParamInterface<MasterNameCase> {};

TEST_P(MasterNameTest, LooksUpTheConfiguredNameAsWritten) {
    const MasterNameCase& c = GetParam();
    std::snprintf(host.rec().home_dir, sizeof host.rec().home_dir, "C:\\game\\kx\\");
    std::filesystem::create_directories(platform.host_path("C:\\game\\kx\\"));
    std::ofstream(platform.host_path("C:\\game\\kx\\kxcl.cfg"), std::ios::binary)
        << "KX_MASTERNAME " << c.setting << "\r\n";
    start();
    EXPECT_TRUE(host.printed_contains(c.printed));
    if (c.lookups.empty()) {
        EXPECT_TRUE(platform.lookups().empty());
    } else {
        ASSERT_EQ(platform.lookups().size(), 1u);
        EXPECT_NE(std::find(c.lookups.begin(), c.lookups.end(), platform.lookups()[0]), c.lookups.end())
            << platform.lookups()[0];
    }
}

std::vector<std::string> numbered(const std::string& before, const std::string& after) {
    std::vector<std::string> names;
    for (int i = 1; i <= 8; ++i) names.push_back(before + std::to_string(i) + after);
    return names;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, MasterNameTest,
    ::testing::Values(
        MasterNameCase{"127.0.0.1", {}, "DNS Resolution failed: using 0 cached hostnamed resolutions"},
        MasterNameCase{"\"\"", {}, "DNS Resolution failed: using 0 cached hostnamed resolutions"},
        MasterNameCase{"198.51.100.11", {}, "Resolved to [198.51.100.11]"},
        MasterNameCase{"master.example", {"master.example"}, "Attempting to resolve master.example"},
        MasterNameCase{"m%s%n%d.example%d", numbered("m%s%n", ".example%d"), "Attempting to resolve m%s%n"}));

TEST_F(CycleTest, TimedReportAsksEveryHalfMinute) {
    host.server_address = "10.0.0.5:960";
    host.timed_report = "hello";
    cycles(2);
    EXPECT_TRUE(host.printed_contains("hello"));
    size_t asked = service_calls(KX_SVC_TIMED_REPORT);
    cycles(10);
    EXPECT_EQ(service_calls(KX_SVC_TIMED_REPORT), asked);
    platform.advance(30000);
    cycles(2);
    EXPECT_EQ(service_calls(KX_SVC_TIMED_REPORT), asked + 1);
}

}  // namespace
}  // namespace kx::test

namespace kx::test {
namespace {

TEST(ThrottledCall, ReadsTheClockOnce) {
    FakePlatform platform;
    platform.set_tick(50000);
    Module m(platform);
    FakeHost host;
    std::snprintf(host.rec().home_dir, sizeof host.rec().home_dir, "C:\\kx\\");
    module_ca(m, host.record(), 0);
    platform.advance(100);
    module_ca(m, host.record(), 0);
    platform.reset_tick_reads();
    platform.advance(5);
    module_ca(m, host.record(), 0);
    EXPECT_EQ(platform.tick_reads(), 1);
}

}  // namespace
}  // namespace kx::test

namespace kx::test {
namespace {

// Work after the send queue waits when the pass has used 40 ms: a datagram
// whose handling takes that long pushes the timed report to a later pass.
TEST_F(DatagramTest, FortyMillisecondsUsedPostponeTheLaterWork) {
    host.server_address = "10.0.0.5:960";
    host.timed_report = "report";
    cycles(2);
    m().report_poll_tick = 0;
    size_t asked = service_calls(KX_SVC_TIMED_REPORT);
    RecordingRouter::on_packet = [this](Module&) { platform.advance(40); };
    platform.inject(27960, std::string("KX_Pslow"), "10.0.0.5", 960);
    work_pass();
    EXPECT_EQ(service_calls(KX_SVC_TIMED_REPORT), asked);
    RecordingRouter::on_packet = [this](Module&) { platform.advance(39); };
    platform.inject(27960, std::string("KX_Pquick"), "10.0.0.5", 960);
    work_pass();
    EXPECT_EQ(service_calls(KX_SVC_TIMED_REPORT), asked + 1);
}

}  // namespace
}  // namespace kx::test

namespace kx::test {
namespace {

// The watch keeps the host's answer in a buffer that is not cleared between
// calls, and compares eight bytes at a time: bytes left behind by a longer
// earlier text must not count, and a difference anywhere up to the NUL must.
TEST_F(CycleTest, ServerWatchComparesTheWholeText) {
    const std::string long_text(255, 'a');
    const struct {
        std::string text;
        bool changed;
    } steps[] = {
        {"10.0.0.123:27960", true},  {"10.0.0.123:27960", false}, {"10.0.0.123:2796", true},
        {"10.0.0.123:2796", false},  {"10.0.0.123:27960", true},  {"10.0.0.12", true},
        {"10.0.0.1", true},          {"10.0.0.1", false},         {"10.0.0.2", true},
        {long_text, true},           {long_text, false},          {long_text.substr(0, 254) + "b", true},
        {"10.0.0.5:960", true},      {"", true},                  {"", false},
    };
    auto changes = [&] {
        return host.count_printed("Kestrix Client connected to server") + host.count_printed("left the game server");
    };
    for (const auto& step : steps) {
        const int before = changes();
        host.server_address = step.text;
        ca(0);
        EXPECT_EQ(changes() - before, step.changed ? 1 : 0) << '"' << step.text << '"';
        EXPECT_EQ(std::string(m().host_server_text), step.text);
    }
}

kx_word KX_CDECL writes_nothing(int, char*) { return 1; }

TEST_F(CycleTest, AnAddressServiceThatWritesNothingMeansNoServer) {
    host.server_address = "10.0.0.5:960";
    ca(0);
    ASSERT_TRUE(m().server_connected);
    host.rec().host_service = writes_nothing;
    ca(0);
    EXPECT_FALSE(m().server_connected);
    EXPECT_STREQ(m().host_server_text, "");
    EXPECT_EQ(host.count_printed("left the game server"), 1);
}

}  // namespace
}  // namespace kx::test
