// The agent module's life: loading at start-up, the server's requests ('N'),
// unloading and loading again, and what failures raise.
#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "kestrix/shared_values.h"
#include "server/send_queue.h"

namespace kx::test {
namespace {

class AgentRequestTest : public AgentTest {
protected:
    void SetUp() override {
        add_agent<40>("kxag.so");
        AgentTest::SetUp();
        startup_codes = codes();
        FakeAgents::calls.clear();
    }
    std::vector<int> startup_codes;
};

TEST_F(AgentRequestTest, StartUpLoadsTheAgentAsksItsVersionAndStartsIt) {
    ASSERT_GE(startup_codes.size(), 2u);
    EXPECT_EQ(std::vector<int>(startup_codes.begin(), startup_codes.begin() + 2),
              (std::vector<int>{KX_AGENT_VERSION, KX_AGENT_START}));
    EXPECT_EQ(m().agent_version, 40);
    EXPECT_NE(host.rec().agent_handle, 0);
    EXPECT_EQ(platform.libraries_held(), 1);
}

TEST_F(AgentRequestTest, Code78UnloadsAndALaterRequestLoadsAgain) {
    m().agent.initialised = true;
    request("78");
    EXPECT_EQ(host.rec().agent_handle, 0);
    EXPECT_EQ(platform.libraries_held(), 0);
    EXPECT_FALSE(m().agent.initialised);
    EXPECT_TRUE(FakeAgents::calls.empty()) << "78 never reaches the agent";

    request("500 scan this please");
    EXPECT_NE(host.rec().agent_handle, 0);
    ASSERT_EQ(FakeAgents::calls.size(), 1u);
    EXPECT_EQ(FakeAgents::calls[0], std::make_pair(500, std::string("scan this please")));
    EXPECT_TRUE(host.printed.empty());
}

TEST_F(AgentRequestTest, Code9998IsAnsweredByTheClientAlone) {
    for (int i = 0; i < 20; ++i) {
        request("9998 anything");
        platform.advance(80);
        drain_send_queue(m(), host.record(), platform.tick());
    }
    EXPECT_TRUE(FakeAgents::calls.empty());
    const auto messages = client_messages();
    ASSERT_EQ(messages.size(), 20u);
    for (const Bytes& message : messages) {
        const auto status = peer::parse_status_reply(message);
        ASSERT_TRUE(status.has_value());
        EXPECT_GE(*status, shared::kAgentAliveStatus);
        EXPECT_LT(*status, shared::kAgentAliveStatus + 100);
    }
}

TEST_F(AgentRequestTest, AnErrorTextFromTheAgentIsPrintedAndRaisesDistress) {
    request("501 x");
    EXPECT_EQ(host.count_printed("ERROR: agent says no"), 1);
    EXPECT_EQ(m().agent.distress_count, 1);
}

TEST_F(AgentRequestTest, AnAgentThatCannotBeLoadedOrHasNoEntryRaisesDistress) {
    request("78");
    platform.add_library(std::string(kHome) + "kxag.so", {});  // loads, but exports nothing
    request("500");
    EXPECT_EQ(host.count_printed("ERROR loading kxag.so (B)"), 1);
    EXPECT_EQ(m().agent.distress_count, 1);

    request("78");
    m().agent.distress_time = 0;  // past the 30-second rule
    std::snprintf(host.rec().home_dir, sizeof host.rec().home_dir, "C:\\nothing\\");
    request("500");
    EXPECT_EQ(host.count_printed("ERROR loading kxag.so (A)"), 1);
    EXPECT_EQ(m().agent.distress_count, 2);
}

TEST_F(AgentRequestTest, AgentsFrom1285OnAreGivenTheProtectionDataOnce) {
    request("500");
    EXPECT_FALSE(m().agent.initialised) << "version 40 takes no protection data";
    m().agent_version = 1285;
    request("500");
    EXPECT_TRUE(m().agent.initialised);
}

}  // namespace
}  // namespace kx::test
