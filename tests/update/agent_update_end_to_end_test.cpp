// A new agent version delivered end to end: the game server wants the newer
// test agent while the older one runs; the client asks for the package, the
// server's side sends it in pieces through the host, and the client checks,
// installs, loads and reports the new version, after which the handshake
// succeeds. A package signed by another key never runs.
#include <gtest/gtest.h>

#include "kestrix/shared_values.h"
#include "real_agent_fixture.h"

namespace kx::test {
namespace {

class AgentUpdateTest : public RealAgentTest {
protected:
    void SetUp() override {
        RealAgentTest::SetUp();
        m().settings.security = 1;
        list_in_directory('A', kNew, new_agent);
        version.wanted_agent_version = kNew;
        version.assigned_id = "feedfacecafebeef0123456789abcdef";
    }

    // What the server does with one answer from the client: a package
    // request starts a delivery, a piece request resends from that piece.
    void serve(peer::ServerLink& server, const std::vector<peer::ServerLink::Received>& answers,
               const peer::UpdateDelivery& delivery) {
        for (const auto& answer : answers) {
            if (auto request = peer::parse_package_request(answer.message)) {
                ++package_requests;
                EXPECT_EQ(request->kind, 'E');
                EXPECT_EQ(request->wanted, kNew);
                serve(server, exchange(server, delivery.announcement()), delivery);
                for (const Bytes& piece : delivery.pieces_from(0)) serve(server, exchange(server, piece), delivery);
            } else if (auto piece = peer::parse_piece_request(answer.message)) {
                ++piece_requests;
            } else if (auto text = peer::parse_distress(answer.message)) {
                distress.push_back(*text);
            }
        }
    }

    int package_requests = 0;
    int piece_requests = 0;
    std::vector<std::string> distress;
};

TEST_F(AgentUpdateTest, TheWantedAgentArrivesInPiecesAndTheHandshakeThenSucceeds) {
    peer::ServerLink server(version);
    exchange(server, peer::console_message("probe", false));  // the server learns the session
    ASSERT_EQ(server.session_id(), m().session_id);

    const peer::PackageInfo info{'a', 'l', uint32_t(kNew)};
    peer::PackageOptions options;
    options.secret_key = &key.secret_key;
    const std::string package = peer::write_package(new_agent, info, options);
    const peer::UpdateDelivery delivery(peer::package_file_name(info), Bytes(package.begin(), package.end()));
    ASSERT_GT(delivery.piece_count(), 2);

    // The first version message finds the old agent: the client removes it
    // and asks for the package, which the server sends.
    serve(server, exchange(server, server.version()), delivery);
    EXPECT_EQ(package_requests, 1);
    EXPECT_EQ(piece_requests, 0);
    EXPECT_TRUE(home_has("htm\\la000132.htm"));
    EXPECT_FALSE(server.keyed());

    // The next version message unpacks it, in a call of its own; the one
    // after installs and loads it; the one after that is accepted.
    exchange(server, server.version());
    EXPECT_TRUE(home_has("dll\\la000132.so"));
    EXPECT_EQ(m().agent_version, 0);
    exchange(server, server.version());
    EXPECT_EQ(m().agent_version, kNew);
    EXPECT_EQ(files.read(home("kxag.so")), new_agent);
    auto accepted = exchange(server, server.version());
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_TRUE(accepted[0].acknowledged);
    EXPECT_TRUE(server.keyed());
    EXPECT_TRUE(distress.empty());

    // The new agent answers the server's requests.
    auto answers = exchange(server, peer::agent_request("500 hello from the server"));
    EXPECT_TRUE(answers.empty());
    auto last_text = agent_export<kx_test_agent_text_fn>("kxtest_last_text");
    ASSERT_NE(last_text, nullptr);
    EXPECT_STREQ(last_text(), "hello from the server");
    exchange(server, peer::agent_request("501 no"));
    EXPECT_EQ(host.count_printed("ERROR: test agent refused: no"), 1);
}

TEST_F(AgentUpdateTest, APackageSignedByAnotherKeyNeverRunsAndDistressFollows) {
    const peer::UpdateKeyPair other = peer::make_update_key_pair();
    const peer::PackageInfo info{'a', 'l', uint32_t(kNew)};
    peer::PackageOptions options;
    options.secret_key = &other.secret_key;
    const std::string package = peer::write_package(new_agent, info, options);
    const peer::UpdateDelivery delivery(peer::package_file_name(info), Bytes(package.begin(), package.end()));

    peer::ServerLink server(version);
    exchange(server, peer::console_message("probe", false));
    serve(server, exchange(server, server.version()), delivery);
    ASSERT_EQ(package_requests, 1);
    ASSERT_TRUE(home_has("htm\\la000132.htm"));

    // The next version message refuses the package and removes it; the one
    // after asks for it again. Distress follows each refusal by its rules.
    for (int round = 1; round <= 5; ++round) {
        platform.advance(31000);
        host.printed.clear();
        serve(server, exchange(server, server.version()), delivery);
        EXPECT_TRUE(host.printed_contains("Update refused: ERROR: Invalid Signature")) << round;
        EXPECT_FALSE(home_has("htm\\la000132.htm")) << round;
        EXPECT_EQ(m().agent.distress_count, round);
        EXPECT_EQ(host.count_printed("KX Client in Distress - Cannot Authenticate with KX Server (A132)"),
                  round == 1 ? 0 : 1)
            << round;
        EXPECT_EQ(m().agent_version, 0);

        serve(server, exchange(server, server.version()), delivery);
        EXPECT_EQ(package_requests, round + 1);
        EXPECT_TRUE(home_has("htm\\la000132.htm")) << round;
    }
    EXPECT_EQ(distress, std::vector<std::string>{"Error loading kxag"}) << "the fifth report reaches the server";
    const auto& loads = platform.library_loads();
    for (const std::string& path : loads) EXPECT_EQ(path.find("la000132"), std::string::npos) << path;
    EXPECT_FALSE(server.keyed());
}

}  // namespace
}  // namespace kx::test
