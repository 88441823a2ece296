// The module's own UDP socket on the posix platform against the master peer
// on another real socket, over loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "host/callbacks.h"
#include "host/entry.h"
#include "host/module.h"
#include "kxpeer/master.h"
#include "master/directory_text.h"
#include "master/master_fixture.h"
#include "platform/posix/posix_platform.h"
#include "server/inbound.h"
#include "support/fake_host.h"
#include "support/os_seam.h"

namespace kx::test {
namespace {

namespace fs = std::filesystem;

// The socket helpers of the tests' OS seam: the port the system chose, and
// a wait that ends as soon as a datagram is there.
using test::udp_bound_port;
using test::udp_wait_readable;

// The first transfer seen complete, copied while the router runs (the work
// pass may hand it to the update subsystem right after).
peer::Bytes g_completed;
int capture_router(Module& m, HostInterface* host, int length, const uint8_t* data) {
    const int result = route_inbound(m, host, length, data);
    for (const TransferRecord& r : m.master.transfers.records) {
        if (r.transfer_id != 0 && r.data && r.highest_block + 1 == r.block_count && g_completed.empty()) {
            g_completed.assign(r.data.get(), r.data.get() + r.size);
        }
    }
    return result;
}

class MasterLoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kxloop.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        module_ = std::make_unique<Module>(platform_);
        set_callback_module(module_.get());
        g_completed.clear();

        master_socket_ = platform_.udp_open();
        ASSERT_GE(master_socket_, 0);
        ASSERT_TRUE(platform_.udp_bind_address(master_socket_, "127.0.0.1", 0));
        ASSERT_TRUE(platform_.udp_set_nonblocking(master_socket_));
        master_port_ = udp_bound_port(master_socket_);
        host_socket_ = platform_.udp_open();  // what the host's own network sends from
        ASSERT_GE(host_socket_, 0);
        // A port that was free a moment ago, for the module's socket.
        const int probe = platform_.udp_open();
        ASSERT_TRUE(platform_.udp_bind_address(probe, "127.0.0.1", 0));
        module_port_ = udp_bound_port(probe);
        platform_.udp_close(probe);
    }
    void TearDown() override {
        set_callback_module(nullptr);
        module_.reset();
        platform_.udp_close(master_socket_);
        platform_.udp_close(host_socket_);
        fs::remove_all(home_);
    }
    Module& m() { return *module_; }
    // One full cycle now: a cleared last cycle tick makes the next ca run
    // both passes, so the test never waits for the throttle.
    void cycle() {
        m().last_cycle_tick = 0;
        module_ca(m(), host_.record(), 0);
    }
    // Hands every datagram waiting at the master's socket to the peer and
    // sends the answers to where the module's socket listens.
    void serve(peer::MasterServer& master, const std::function<bool(const peer::Bytes&)>& keep) {
        ASSERT_TRUE(udp_wait_readable(master_socket_));
        uint8_t buffer[2048];
        UdpSender from;
        for (int got; (got = platform_.udp_receive(master_socket_, buffer, sizeof buffer, &from)) > 0;) {
            last_sender_ = from;
            const peer::DatagramSource source{from.address, from.port};
            for (const peer::Bytes& d : master.answer(peer::Bytes(buffer, buffer + got), source, 0).datagrams) {
                if (keep(d)) platform_.udp_send_to(master_socket_, "127.0.0.1", module_port_, d.data(), int(d.size()));
            }
        }
    }
    void cycle_when_readable() {
        ASSERT_TRUE(udp_wait_readable(m().datagram_socket));
        cycle();
    }

    PosixPlatform platform_;
    std::unique_ptr<Module> module_;
    FakeHost host_;
    std::string home_;
    int master_socket_ = -1;
    int host_socket_ = -1;
    uint16_t master_port_ = 0;
    uint16_t module_port_ = 0;
    UdpSender last_sender_;
};

TEST_F(MasterLoopbackTest, QueryDirectoryDataAndAFileWithARestart) {
    std::ofstream(home_ + "/kxcl.db", std::ios::binary)
        << kDirectoryHeading << server_line(2, "127.0.0.1", master_port_);
    std::snprintf(host_.rec().home_dir, sizeof host_.rec().home_dir, "%s/", home_.c_str());
    // No lookups of the real master names from a test.
    std::snprintf(m().settings.master_name_pattern, sizeof m().settings.master_name_pattern, "localhost");
    cycle();
    ASSERT_TRUE(m().initialised);
    m().inbound_router = capture_router;
    m().settings.net_port = module_port_;
    host_.server_address = "10.0.0.5:960";
    cycle();
    ASSERT_GE(m().datagram_socket, 0);

    // The query: the first text through the module's socket, the second
    // through the host.
    m().master_choice = 3;
    m().last_master_contact = platform_.tick() - 1860000;
    cycle();
    peer::MasterServer master(server_line(2, "127.0.0.1", master_port_) +
                              file_line('C', 'W', 1290, "4000", kDigestA, kDigestB));
    serve(master, [](const peer::Bytes&) { return true; });
    ASSERT_EQ(master.queries().size(), 1u);
    EXPECT_EQ(master.queries()[0].tag, m().random_tag);
    EXPECT_EQ(last_sender_.port, module_port_);

    peer::Bytes content(3 * 1024 + 100);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 31 + 7);
    master.offer_file("wc001290.htm", content, false);
    const SentTo files_query = host_.sent_to.back();
    ASSERT_TRUE(peer::parse_master_query(files_query.bytes).has_value());
    EXPECT_EQ(files_query.port, master_port_);
    // The host's network carries the second query; block 2 is lost on the way.
    host_.sent_to.clear();
    platform_.udp_send_to(host_socket_, files_query.address.c_str(), uint16_t(files_query.port),
                          files_query.bytes.data(), int(files_query.bytes.size()));
    int blocks = 0;
    serve(master, [&](const peer::Bytes& d) { return !(d.size() > 8 && d[3] == 'C' && blocks++ == 3); });

    cycle_when_readable();
    const DirectoryEntry& entry = m().master.directory.entries[0];
    EXPECT_EQ(entry.file_tables[file_table_index('C', 'W')].count, 1);
    ASSERT_EQ(host_.sent_to.size(), 1u);
    const SentTo restart = host_.sent_to[0];
    auto asked = peer::parse_restart_request(restart.bytes);
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->block, 2);
    // It goes to the master that sent the file.
    EXPECT_EQ(restart.address, "127.0.0.1");
    EXPECT_EQ(restart.port, master_port_);
    EXPECT_TRUE(g_completed.empty());

    platform_.udp_send_to(host_socket_, restart.address.c_str(), uint16_t(restart.port), restart.bytes.data(),
                          int(restart.bytes.size()));
    serve(master, [](const peer::Bytes&) { return true; });
    cycle_when_readable();
    EXPECT_EQ(g_completed, content);
}

}  // namespace
}  // namespace kx::test
