// Keeping versions in step with the game server: package requests at most
// every 3000 ms, and distress reports by their 30-second and fifth-report
// rules, to the game server and the master servers.
#include <gtest/gtest.h>

#include "kestrix/shared_values.h"
#include "real_agent_fixture.h"

namespace kx::test {
namespace {

class VersionHandlingTest : public RealAgentTest {
protected:
    void SetUp() override {
        RealAgentTest::SetUp();
        m().settings.security = 1;
        m().settings.lan = 0;
        client_messages();
    }
    void mismatch() { handle_version_mismatch(m(), host.record(), platform.tick()); }
    std::vector<peer::PackageRequest> package_requests() {
        std::vector<peer::PackageRequest> out;
        for (const Bytes& message : client_messages()) {
            if (auto request = peer::parse_package_request(message)) out.push_back(*request);
        }
        return out;
    }
};

TEST_F(VersionHandlingTest, AMissingAgentPackageIsAskedForAtMostEvery3000Ms) {
    list_in_directory('A', 130, sample_library(100));  // listed, but nowhere on disk
    m().handshake.wanted_agent_version = 130;
    mismatch();
    auto asked = package_requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, 'E');
    EXPECT_EQ(asked[0].platform_letter, 'l');
    EXPECT_EQ(asked[0].wanted, 130);
    EXPECT_EQ(asked[0].current, 0) << "the old agent was removed first";
    EXPECT_FALSE(home_has("kxag.so"));
    EXPECT_EQ(host.rec().agent_handle, 0);

    platform.advance(3000);
    mismatch();
    EXPECT_TRUE(package_requests().empty());
    platform.advance(1);
    mismatch();
    EXPECT_EQ(package_requests().size(), 1u);
    EXPECT_EQ(m().agent.distress_count, 0);
}

TEST_F(VersionHandlingTest, AMissingClientPackageIsAskedForUntilANewModuleWaits) {
    list_in_directory('C', 1290, sample_library(100));
    m().handshake.wanted_client_version = 1290;
    m().handshake.wanted_agent_version = kOld;  // in place: only the client is missing
    mismatch();
    auto asked = package_requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, 'F');
    EXPECT_EQ(asked[0].wanted, 1290);
    EXPECT_EQ(asked[0].current, KX_MODULE_VERSION);
    EXPECT_EQ(m().agent_version, kOld);

    host.rec().new_module_ready = 1;
    platform.advance(5000);
    mismatch();
    EXPECT_TRUE(package_requests().empty());
}

TEST_F(VersionHandlingTest, FailedInstallationsRaiseDistressByItsRules) {
    // Not listed in the directory: with security on the version cannot be installed.
    list_in_directory('A', 1, sample_library(10), 2);
    Directory& directory = m().master.directory;
    directory.count = 3;
    directory.entries[1] = DirectoryEntry{};
    directory.entries[1].number = 1;  // never told
    directory.entries[2] = DirectoryEntry{};
    directory.entries[2].number = 0;  // never told
    m().handshake.wanted_agent_version = 133;
    const std::string line = "KX Client in Distress - Cannot Authenticate with KX Server (A133)";

    for (int attempt = 1; attempt <= 6; ++attempt) {
        host.printed.clear();
        host.sent_to.clear();
        mismatch();
        EXPECT_EQ(host.count_printed(line), attempt == 1 ? 0 : 1) << attempt;
        EXPECT_EQ(m().agent.distress_count, attempt);
        std::vector<std::string> distress;
        for (const Bytes& message : client_messages()) {
            if (auto text = peer::parse_distress(message)) distress.push_back(*text);
        }
        EXPECT_EQ(distress, attempt >= 5 ? std::vector<std::string>{"Error loading kxag"} : std::vector<std::string>{})
            << attempt;
        ASSERT_EQ(host.sent_to.size(), 1u) << attempt;
        EXPECT_EQ(host.sent_to[0].address, "198.51.100.10");
        EXPECT_EQ(host.sent_to[0].port, 16567);
        const std::string datagram(host.sent_to[0].bytes.begin(), host.sent_to[0].bytes.end());
        EXPECT_EQ(datagram, std::string("kxdistress ") + m().random_tag + " Error loading kxag" + '\0');

        // Within 30 seconds nothing more is raised.
        platform.advance(30000);
        host.printed.clear();
        mismatch();
        EXPECT_EQ(m().agent.distress_count, attempt);
        EXPECT_FALSE(host.printed_contains("Distress"));
        platform.advance(1);
    }
}

TEST_F(VersionHandlingTest, NoDistressInLanModeOrWithSecurityOff) {
    m().handshake.wanted_agent_version = 133;
    m().settings.lan = 1;
    mismatch();
    m().settings.lan = 0;
    m().settings.security = 0;
    m().settings.update_key[0] = '\0';  // installing is not possible at all
    platform.advance(31000);
    mismatch();
    EXPECT_EQ(m().agent.distress_count, 0);
    EXPECT_TRUE(host.sent_to.empty());
}

TEST_F(VersionHandlingTest, DistressCountsAgainAfterAGoodHandshakeOrANewServer) {
    m().handshake.wanted_agent_version = 133;
    mismatch();
    ASSERT_EQ(m().agent.distress_count, 1);

    version.wanted_agent_version = kOld;
    m().agent_version = 0;  // the mismatch removed the agent: put it back
    put_signed_library("kxag.so", 'a', kOld, old_agent);
    peer::ServerLink server(version);
    server.set_session_id(m().session_id);
    const auto answer = without_list_requests(exchange(server, server.version()));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_TRUE(answer[0].acknowledged);
    EXPECT_EQ(m().agent_version, kOld);
    EXPECT_EQ(m().agent.distress_count, 0);

    platform.advance(31000);
    m().handshake.wanted_agent_version = 133;
    mismatch();
    ASSERT_EQ(m().agent.distress_count, 1);
    host.server_address = "10.0.0.6:960";
    cycles(2);
    EXPECT_EQ(m().agent.distress_count, 0);
}

}  // namespace
}  // namespace kx::test
