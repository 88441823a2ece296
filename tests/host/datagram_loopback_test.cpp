// The module's own UDP socket over real loopback sockets: anyone can reach it,
// so server frames count only when they come from the game server's address
// and port. The module starts on the posix platform with KX_NETPORT set by
// its configuration file; the game server is a socket bound on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/callbacks.h"
#include "host/cycle.h"
#include "host/datagram_socket.h"
#include "host/entry.h"
#include "host/module.h"
#include "kestrix/shared_values.h"
#include "kxpeer/messages.h"
#include "kxpeer/wire.h"
#include "platform/posix/posix_platform.h"
#include "server/inbound.h"
#include "support/fake_host.h"

namespace kx::test {
namespace {

namespace fs = std::filesystem;
using peer::Bytes;

// A UDP socket bound on a loopback address; port 0 picks a free one.
class LoopbackSocket {
public:
    explicit LoopbackSocket(const char* address, uint16_t port = 0) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        inet_pton(AF_INET, address, &local.sin_addr);
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        socklen_t length = sizeof local;
        if (bound_) getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
    }
    ~LoopbackSocket() {
        if (fd_ >= 0) close(fd_);
    }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    bool bound() const { return bound_; }
    uint16_t port() const { return port_; }
    bool send_to(uint16_t port, const Bytes& datagram) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        return sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               ssize_t(datagram.size());
    }

private:
    int fd_;
    bool bound_ = false;
    uint16_t port_ = 0;
};

// Every packet that gets past the socket's filter, on its way to the real router.
std::vector<std::string> g_routed;
int record_and_route(Module& m, HostInterface* host, int length, const uint8_t* data) {
    g_routed.emplace_back(reinterpret_cast<const char*>(data), size_t(length));
    return route_inbound(m, host, length, data);
}

class LoopbackDatagramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.bound());
        home = fs::temp_directory_path() / ("kx_loopback_" + std::to_string(getpid()));
        fs::remove_all(home);
        fs::create_directories(home);
        // A free port for the module: bind, learn it, let go.
        const uint16_t net_port = LoopbackSocket("127.0.0.1").port();
        ASSERT_NE(net_port, 0);
        // LAN mode keeps start-up away from name lookups.
        std::ofstream(home / "kxcl.cfg") << "KX_LAN 1\nKX_NETPORT " << net_port << "\n";
        std::snprintf(host.rec().home_dir, sizeof host.rec().home_dir, "%s\\", home.c_str());
        host.server_address = "127.0.0.1:" + std::to_string(server.port());

        set_callback_module(&module);
        ASSERT_EQ(module_ca(module, host.record(), 0), nullptr);
        ASSERT_TRUE(module.initialised);
        ASSERT_EQ(module.settings.net_port, net_port);
        ASSERT_GE(module.datagram_socket, 0);
        watch_server(module, host.record(), posix.tick());
        ASSERT_TRUE(module.server_connected);
        g_routed.clear();
        module.inbound_router = record_and_route;
        module.agent_version = 0;
    }
    void TearDown() override {
        set_callback_module(nullptr);
        fs::remove_all(home);
    }

    // Work passes until the marker datagram has been routed; loopback
    // delivers at once and in order, so everything sent before it was seen.
    void serve_until_routed(const std::string& marker) {
        for (int i = 0; i < 1000; ++i) {
            run_work_pass(module, host.record());
            for (const std::string& p : g_routed) {
                if (p == marker) return;
            }
        }
        FAIL() << "the marker datagram never arrived";
    }

    // The frames a game server sends, each sound: the 'E' frame under the key
    // the module makes from the host's link numbers, the 'P' frames naming
    // the module's session.
    std::vector<Bytes> server_frames() {
        peer::LinkNumbers numbers{};
        for (int i = 0; i < 4; ++i) numbers[size_t(i)] = host.rec().link_numbers[i];
        peer::VersionInfo version;
        version.wanted_agent_version = module.agent_version;
        version.link_numbers = {48151, 62342, 1234567, 0x00C0FFEE};
        version.assigned_id = "feedfacecafebeef0123456789abcdef";
        Bytes prefixed = {0xFF, 0xFF, 0xFF, 0xFF};
        const Bytes trigger = peer::plain_frame(module.session_id, peer::host_action_trigger());
        prefixed.insert(prefixed.end(), trigger.begin(), trigger.end());
        return {
            peer::enciphered_frame(peer::derive_link_key(numbers), peer::console_message("enciphered line", false)),
            peer::plain_frame(module.session_id, peer::console_message("plain line", false)),
            prefixed,
            peer::plain_frame(module.session_id + 1, peer::console_message("foreign session", false)),
            peer::plain_frame(module.session_id, peer::version_message(version)),
        };
    }

    static Bytes master_frame(char kind, const std::string& body) {
        Bytes frame = {'K', 'X', '_', uint8_t(kind)};
        frame.insert(frame.end(), body.begin(), body.end());
        return frame;
    }

    PosixPlatform posix;
    Module module{posix};
    FakeHost host;
    LoopbackSocket server{"127.0.0.1"};
    fs::path home;
};

TEST_F(LoopbackDatagramTest, ServerFramesFromAnyoneButTheGameServerAreDropped) {
    // Same address, other port; other address, same port.
    LoopbackSocket other_port("127.0.0.1");
    LoopbackSocket other_address("127.0.0.2", server.port());
    ASSERT_TRUE(other_port.bound());
    ASSERT_TRUE(other_address.bound());

    const HostInterface before = host.rec();
    const size_t printed = host.printed.size();
    for (const LoopbackSocket* stranger : {&other_port, &other_address}) {
        for (const Bytes& frame : server_frames()) ASSERT_TRUE(stranger->send_to(module.settings.net_port, frame));
    }
    // Master traffic passes from anywhere.
    ASSERT_TRUE(other_port.send_to(module.settings.net_port, master_frame('1', "directory")));
    ASSERT_TRUE(other_address.send_to(module.settings.net_port, master_frame('C', "master")));
    serve_until_routed("KX_Cmaster");

    EXPECT_EQ(g_routed, (std::vector<std::string>{"KX_1directory", "KX_Cmaster"}));
    // Only the master link spoke: "master" is no file datagram.
    for (size_t i = printed; i < host.printed.size(); ++i) {
        for (const char* server_text : {"enciphered line", "plain line", "foreign session", "guid"}) {
            EXPECT_EQ(host.printed[i].find(server_text), std::string::npos) << host.printed[i];
        }
    }
    EXPECT_TRUE(host.printed_contains("Unknown data received len=6"));
    EXPECT_TRUE(host.actions.empty());
    EXPECT_TRUE(host.sent.empty()) << "not even an identifier answer";
    EXPECT_STREQ(host.rec().player_id_text, before.player_id_text);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(host.rec().link_numbers[i], before.link_numbers[i]) << i;
    EXPECT_EQ(module.link.link_count, 0);
}

TEST_F(LoopbackDatagramTest, TheSameFramesFromTheGameServerAreHandled) {
    for (const Bytes& frame : server_frames()) ASSERT_TRUE(server.send_to(module.settings.net_port, frame));
    ASSERT_TRUE(server.send_to(module.settings.net_port, master_frame('C', "master")));
    serve_until_routed("KX_Cmaster");

    EXPECT_EQ(g_routed.size(), server_frames().size() + 1);
    EXPECT_TRUE(host.printed_contains("enciphered line"));
    EXPECT_TRUE(host.printed_contains("plain line"));
    EXPECT_FALSE(host.printed_contains("foreign session"));
    const std::vector<std::pair<std::string, std::string>> action = {{"kxsrvact", shared::kHostActionTrigger}};
    EXPECT_EQ(host.actions, action);
    EXPECT_TRUE(host.printed_contains("KX Server assigned guid = feedfacecafebeef0123456789abcdef"));
    EXPECT_STREQ(host.rec().player_id_text, "feedfacecafebeef0123456789abcdef");
    EXPECT_EQ(host.rec().link_numbers[2], 1234567u);
    // The foreign session was answered with the identifier, the version with
    // the acknowledgement (and, as a handshake does, a cvar list request).
    ASSERT_GE(host.sent.size(), 2u);
    EXPECT_TRUE(peer::parse_identifier_answer(peer::open_client_frame(host.sent[0], "").message));
    const std::string key = peer::derive_link_key({48151, 62342, 1234567, 0x00C0FFEE});
    EXPECT_TRUE(peer::is_acknowledgement(peer::open_client_frame(host.sent[1], key).message));
}

// A stranger floods the socket with datagrams the master link cannot read:
// each pass takes a bounded number, and the console and the log hear of it
// once, not once per datagram.
TEST_F(LoopbackDatagramTest, AFloodFromAStrangerStaysWithinItsBounds) {
    module.settings.log_to_file = 1;
    host.printed.clear();
    LoopbackSocket stranger("127.0.0.1");
    ASSERT_TRUE(stranger.bound());
    const Bytes unknown = master_frame('C', std::string("\x12\x34\x56\x78ZQFXjunk", 12));
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(stranger.send_to(module.settings.net_port, unknown));

    run_work_pass(module, host.record());
    EXPECT_GT(g_routed.size(), 0u);
    EXPECT_LE(g_routed.size(), size_t(kMaxDatagramsPerPass));
    for (size_t before = 0; before != g_routed.size();) {
        before = g_routed.size();
        run_work_pass(module, host.record());
        EXPECT_LE(g_routed.size() - before, size_t(kMaxDatagramsPerPass));
    }
    // One line, and one more with the count only if the passes took ten seconds.
    EXPECT_GE(host.count_printed("Unknown data received len=12"), 1);
    EXPECT_LE(host.count_printed("Unknown data received"), 2);
    EXPECT_LE(host.printed.size(), 4u);
    std::ifstream log(home / "kxcl.log", std::ios::binary);
    const std::string logged((std::istreambuf_iterator<char>(log)), {});
    EXPECT_EQ(size_t(std::count(logged.begin(), logged.end(), '\n')), host.printed.size());
}

}  // namespace
}  // namespace kx::test
