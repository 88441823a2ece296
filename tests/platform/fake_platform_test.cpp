#include "platform/fake/fake_platform.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/os_seam.h"

namespace kx {
namespace {

TEST(FakePlatformFiles, EveryModulePathLandsInsideTheRoot) {
    FakePlatform platform;
    const std::string root = platform.root();
    const struct {
        const char* module_path;
        std::string host;
    } cases[] = {
        {"C:\\game\\kx\\kxcl.log", root + "/C_/game/kx/kxcl.log"},
        {"d:/data/x.bin", root + "/D_/data/x.bin"},
        {"\\rooted\\y", root + "/rooted/y"},
        {"/etc/passwd", root + "/etc/passwd"},
        {"kx\\relative.txt", root + "/C_/game/kx/relative.txt"},
        {".\\kx\\..\\same.txt", root + "/C_/game/same.txt"},
        {"..\\..\\..\\..\\escape", root + "/escape"},
        {"", root + "/C_/game"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform.host_path(c.module_path), c.host) << c.module_path;
}

TEST(FakePlatformFiles, CurrentDirectoryExistsAndAnchorsRelativePaths) {
    FakePlatform platform;
    EXPECT_EQ(platform.current_directory(), "C:\\game");
    EXPECT_TRUE(std::filesystem::is_directory(platform.host_path("C:\\game")));

    platform.set_current_directory("E:\\other\\place");
    EXPECT_TRUE(std::filesystem::is_directory(platform.root() + "/E_/other/place"));
    std::FILE* file = platform.open_file("note.txt", "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_TRUE(std::filesystem::exists(platform.root() + "/E_/other/place/note.txt"));
}

TEST(FakePlatformFiles, RootIsRemovedWithThePlatform) {
    std::string root;
    {
        FakePlatform platform;
        root = platform.root();
        ASSERT_TRUE(platform.make_directory("kx"));
        std::FILE* file = platform.open_file("kx\\left.dat", "wb");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    EXPECT_FALSE(std::filesystem::exists(root));
}

class FakeNetworkTest : public ::testing::Test {
protected:
    int open_bound(uint16_t port, bool reuse, bool* bound) {
        const int socket = platform_.udp_open();
        if (reuse) platform_.udp_set_reuse(socket);
        *bound = platform_.udp_bind(socket, port);
        return socket;
    }

    FakePlatform platform_;
};

TEST_F(FakeNetworkTest, PortSharingFollowsAddressReuse) {
    bool bound = false;
    platform_.take_port(27000);
    open_bound(27000, true, &bound);
    EXPECT_FALSE(bound) << "a taken port is held without reuse";

    open_bound(27001, true, &bound);
    EXPECT_TRUE(bound);
    open_bound(27001, true, &bound);
    EXPECT_TRUE(bound) << "both sockets asked for reuse";
    open_bound(27001, false, &bound);
    EXPECT_FALSE(bound);
}

TEST_F(FakeNetworkTest, InjectedDatagramsArriveInOrderAndCutToTheBuffer) {
    bool bound = false;
    const int socket = open_bound(27960, true, &bound);
    ASSERT_TRUE(bound);
    EXPECT_FALSE(platform_.inject(1234, "nobody listens"));
    ASSERT_TRUE(platform_.inject(27960, "first datagram"));
    ASSERT_TRUE(platform_.inject(27960, "second", "10.1.2.3", 960));

    char buffer[6];
    UdpSender from;
    EXPECT_EQ(platform_.udp_receive(socket, buffer, sizeof buffer, &from), 6);
    EXPECT_EQ(std::string(buffer, 6), "first ");  // the rest of it is lost, as with UDP
    EXPECT_STREQ(from.address, FakePlatform::kDefaultSender);
    EXPECT_EQ(platform_.udp_receive(socket, buffer, sizeof buffer, &from), 6);
    EXPECT_EQ(std::string(buffer, 6), "second");
    EXPECT_STREQ(from.address, "10.1.2.3");
    EXPECT_EQ(from.port, 960);
    EXPECT_EQ(platform_.udp_receive(socket, buffer, sizeof buffer, nullptr), 0);
}

TEST_F(FakeNetworkTest, ClosedSocketReleasesPortAndStopsWorking) {
    bool bound = false;
    const int socket = open_bound(27960, false, &bound);
    ASSERT_TRUE(bound);
    ASSERT_TRUE(platform_.inject(27960, "pending"));
    EXPECT_EQ(platform_.open_socket_count(), 1);
    platform_.udp_close(socket);
    EXPECT_EQ(platform_.open_socket_count(), 0);

    char buffer[16];
    EXPECT_EQ(platform_.udp_receive(socket, buffer, sizeof buffer, nullptr), 0);
    EXPECT_EQ(platform_.udp_send_to(socket, "10.0.0.1", 1, "x", 1), -1);
    open_bound(27960, false, &bound);
    EXPECT_TRUE(bound);
    EXPECT_TRUE(platform_.sent().empty());
}

TEST_F(FakeNetworkTest, SendRecordsValidAddressesOnly) {
    const int socket = platform_.udp_open();
    EXPECT_EQ(platform_.udp_send_to(socket, "192.168.1.20", 16567, "abc", 3), 3);
    EXPECT_EQ(platform_.udp_send_to(socket, "master.example", 16567, "abc", 3), -1);
    ASSERT_EQ(platform_.sent().size(), 1u);
    EXPECT_EQ(platform_.sent()[0].address, "192.168.1.20");
    EXPECT_EQ(platform_.sent()[0].port, 16567);
    EXPECT_EQ(platform_.sent()[0].bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST_F(FakeNetworkTest, LoopbackCarriesDatagramsBetweenSockets) {
    bool bound = false;
    const int a = open_bound(27960, false, &bound);
    ASSERT_TRUE(bound);
    const int b = platform_.udp_open();  // unbound: the send binds it, as a real system does
    ASSERT_EQ(platform_.udp_send_to(b, FakePlatform::kLoopback, 27960, "ping", 4), 4);
    char buffer[16];
    UdpSender from;
    ASSERT_EQ(platform_.udp_receive(a, buffer, sizeof buffer, &from), 4);
    EXPECT_STREQ(from.address, FakePlatform::kLoopback);
    ASSERT_GT(from.port, 0);
    EXPECT_EQ(platform_.socket_state(b)->port, from.port);
    // The answer goes back to the port the first datagram came from.
    ASSERT_EQ(platform_.udp_send_to(a, FakePlatform::kLoopback, from.port, "pong", 4), 4);
    EXPECT_EQ(platform_.udp_receive(b, buffer, sizeof buffer, nullptr), 4);
    EXPECT_EQ(std::memcmp(buffer, "pong", 4), 0);
    // Other addresses are only recorded.
    platform_.udp_send_to(b, "10.0.0.1", 27960, "x", 1);
    EXPECT_EQ(platform_.udp_receive(a, buffer, sizeof buffer, nullptr), 0);
    EXPECT_EQ(platform_.sent().size(), 3u);
}

TEST(FakePlatformNames, AnswersFromTableAndRecordsEveryLookup) {
    FakePlatform platform;
    platform.add_host("master.example", "10.1.2.3");
    uint8_t address[4] = {};
    EXPECT_TRUE(platform.lookup_host("master.example", address));
    EXPECT_EQ(address[0], 10);
    EXPECT_EQ(address[3], 3);
    EXPECT_FALSE(platform.lookup_host("localhost", address));  // never the real resolver
    EXPECT_EQ(platform.lookups(), (std::vector<std::string>{"master.example", "localhost"}));
}

int fake_routine() { return 7; }

TEST(FakePlatformLibraries, MatchesPathsByLocationAndCountsUse) {
    FakePlatform platform;
    platform.add_library("C:\\game\\kx\\kxag.so", {{"a", reinterpret_cast<void*>(&fake_routine)}});

    void* library = platform.load_library("kx/kxag.so");  // relative, other separator
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(platform.load_library("C:\\game\\kx\\kxag.so"), library);
    EXPECT_EQ(platform.find_routine(library, "a"), reinterpret_cast<void*>(&fake_routine));
    EXPECT_EQ(platform.find_routine(library, "b"), nullptr);
    EXPECT_EQ(platform.load_library("C:\\game\\kx\\other.so"), nullptr);
    EXPECT_EQ(platform.libraries_held(), 2);

    platform.free_library(library);
    platform.free_library(library);
    platform.free_library(library);  // one more than loaded: ignored
    EXPECT_EQ(platform.library_frees(), 2);
    EXPECT_EQ(platform.libraries_held(), 0);
    EXPECT_EQ(platform.find_routine(library, "a"), nullptr);
    EXPECT_EQ(platform.library_loads().size(), 3u);
}

TEST(FakePlatformGuard, CatchesRealFaults) {
    FakePlatform platform;
    EXPECT_EQ(platform.guarded_call([](void*) { test::cause_access_violation(); }, nullptr), GuardOutcome::fault);
}

}  // namespace
}  // namespace kx
