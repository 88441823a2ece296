#include "master/master_link.h"

#include "kestrix/shared_values.h"
#include "master/directory_text.h"
#include "master/master_fixture.h"

namespace kx::test {
namespace {

constexpr uint32_t kStart = 100000;  // the tick ModuleTest starts at
constexpr uint32_t kMinute = 60000;

struct Query {
    std::string address;
    int port;
    bool files;
};

class MasterQueryTest : public MasterTest {
protected:
    void start_connected(const std::string& entries) {
        start_with_directory(std::string(kDirectoryHeading) + entries);
        host.server_address = "10.0.0.5:960";
        cycles(2);
        ASSERT_TRUE(m().server_connected);
        host.printed.clear();
    }
    // Moves the clock to that many ms after start-up and runs a work pass.
    void at(uint32_t since_start) {
        platform.set_tick(kStart + since_start);
        cycles(2);
    }
    // Master queries the host sent since the last call.
    std::vector<Query> take_queries() {
        std::vector<Query> out;
        for (const SentTo& s : host.sent_to) {
            if (auto q = peer::parse_master_query(s.bytes)) {
                EXPECT_EQ(q->tag, tag());
                EXPECT_EQ(q->number, shared::kMasterQueryNumber);
                EXPECT_EQ(s.bytes.back(), 0);  // sent with its NUL
                out.push_back({s.address, s.port, q->files});
            }
        }
        host.sent_to.clear();
        return out;
    }
    static std::vector<Query> both(const std::string& address, int port) {
        return {{address, port, false}, {address, port, true}};
    }
};

bool operator==(const Query& a, const Query& b) {
    return a.address == b.address && a.port == b.port && a.files == b.files;
}
void PrintTo(const Query& q, std::ostream* os) { *os << q.address << ':' << q.port << (q.files ? " files" : ""); }

TEST_F(MasterQueryTest, TwoEntriesFromChoiceOneQueryEveryOtherSlot) {
    start_connected(server_line(2, "10.1.1.1", 16567) + server_line(3, "10.1.1.2", 16568));
    m().master_choice = 1;
    at(2 * kMinute - 1000);
    EXPECT_EQ(m().master_choice, 1);  // not due yet
    at(2 * kMinute + 1000);
    EXPECT_EQ(m().master_choice, 2);
    at(32 * kMinute + 2000);
    EXPECT_EQ(m().master_choice, 3);
    EXPECT_TRUE(take_queries().empty());
    at(62 * kMinute + 3000);
    EXPECT_EQ(take_queries(), both("10.1.1.1", 16567));
    at(92 * kMinute + 3000 - 100);
    EXPECT_TRUE(take_queries().empty());  // 30 minutes after the last query, not yet
    at(92 * kMinute + 4000);
    EXPECT_EQ(take_queries(), both("10.1.1.2", 16568));
    EXPECT_EQ(directory().entries[0].query_count, 1);
    EXPECT_NE(read_home("kxcl.db").find("<p> S 3 10.1.1.2 16568 1\r\n"), std::string::npos);
    EXPECT_TRUE(host.printed_contains("10.1.1.2"));
}

TEST_F(MasterQueryTest, NextMasterMakesTheNextPassQuery) {
    start_connected(server_line(2, "10.1.1.1", 16567) + server_line(3, "10.1.1.2", 16568));
    m().master_choice = 3;
    at(3 * kMinute);
    EXPECT_EQ(take_queries(), both("10.1.1.1", 16567));
    at(4 * kMinute);
    EXPECT_TRUE(take_queries().empty());
    post_line("KX_NEXTMASTER");
    cycles(3);
    EXPECT_EQ(take_queries(), both("10.1.1.2", 16568));
}

TEST_F(MasterQueryTest, LanModeNeverQueries) {
    start_connected(server_line(2, "10.1.1.1", 16567) + server_line(3, "10.1.1.2", 16568));
    post_line("KX_LAN 1");
    cycles(2);
    ASSERT_EQ(m().settings.lan, 1);
    for (uint32_t minutes = 2; minutes < 300; minutes += 15) at(minutes * kMinute);
    EXPECT_TRUE(take_queries().empty());
    EXPECT_TRUE(platform.sent().empty());
}

TEST_F(MasterQueryTest, EntryZeroGoesToTheHostAndEntryOneIsSkipped) {
    start_connected(server_line(0, "", 0) + server_line(1, "10.1.1.9", 16567));
    m().master_choice = 3;
    at(3 * kMinute);
    ASSERT_EQ(host.actions.size(), 1u);
    EXPECT_EQ(host.actions[0].first, "KX_MASTER_QUERY_THRU_HOST");
    auto query = peer::parse_master_query(peer::Bytes(host.actions[0].second.begin(), host.actions[0].second.end()));
    ASSERT_TRUE(query.has_value());
    EXPECT_EQ(query->tag, tag());
    at(33 * kMinute + 100);
    EXPECT_EQ(m().master_choice, 1);
    EXPECT_TRUE(take_queries().empty());
    EXPECT_EQ(host.actions.size(), 1u);
    EXPECT_EQ(directory().entries[1].query_count, 0);
}

TEST_F(MasterQueryTest, UnresolvedNameIsCountedButNotQueried) {
    start_connected(server_line(2, "unknown.example.net", 16567));
    m().master_choice = 3;
    at(3 * kMinute);
    EXPECT_TRUE(take_queries().empty());
    EXPECT_TRUE(host.printed_contains("No Master Query Sent - DNS has not yet resolved for UNKNOWN.EXAMPLE.NET"));
    EXPECT_EQ(directory().entries[0].query_count, 1);
    EXPECT_NE(read_home("kxcl.db").find("UNKNOWN.EXAMPLE.NET 16567 1\r\n"), std::string::npos);
}

TEST_F(MasterQueryTest, WithANetPortTheQueryOpensTheSocketAndSendsThroughIt) {
    start_connected(server_line(2, "10.1.1.1", 16567));
    m().master_choice = 3;
    m().settings.net_port = 27960;
    ASSERT_EQ(m().datagram_socket, -1);
    const uint32_t now = platform.tick();
    m().last_master_contact = now - kMasterQueryIntervalMs;
    run_master_query(m(), host.record(), now);
    ASSERT_GE(m().datagram_socket, 0);
    EXPECT_EQ(platform.socket_state(m().datagram_socket)->port, 27960);
    ASSERT_EQ(platform.sent().size(), 1u);
    EXPECT_EQ(platform.sent()[0].address, "10.1.1.1");
    EXPECT_EQ(platform.sent()[0].port, 16567);
    auto first = peer::parse_master_query(platform.sent()[0].bytes);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->files);
    // The second query always goes through the host.
    EXPECT_EQ(take_queries(), (std::vector<Query>{{"10.1.1.1", 16567, true}}));
}

TEST_F(MasterQueryTest, BindFailureStillSendsThroughTheNewSocket) {
    start_connected(server_line(2, "10.1.1.1", 16567));
    m().master_choice = 3;
    m().settings.net_port = 27960;
    platform.take_port(27960);
    const uint32_t now = platform.tick();
    m().last_master_contact = now - kMasterQueryIntervalMs;
    run_master_query(m(), host.record(), now);
    EXPECT_TRUE(host.printed_contains("Network Socket error: cannot bind to port 27960"));
    EXPECT_EQ(m().settings.net_port, 0);
    ASSERT_EQ(platform.sent().size(), 1u);
    EXPECT_EQ(platform.sent()[0].address, "10.1.1.1");
}

TEST_F(MasterQueryTest, NoSocketNoFirstQuery) {
    start_connected(server_line(2, "10.1.1.1", 16567));
    m().master_choice = 3;
    m().settings.net_port = 27960;
    platform.set_udp_open_fails(true);
    const uint32_t now = platform.tick();
    m().last_master_contact = now - kMasterQueryIntervalMs;
    run_master_query(m(), host.record(), now);
    EXPECT_TRUE(platform.sent().empty());
    EXPECT_EQ(take_queries(), (std::vector<Query>{{"10.1.1.1", 16567, true}}));
}

}  // namespace
}  // namespace kx::test
