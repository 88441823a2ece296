// The attack on the agent's place in the home: a library planted there
// (its constructor leaves a marker file) never runs, whatever signature
// file stands beside it, and a signed agent swapped for it between the
// check and the load is not what runs either.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "agent_fixture.h"
#include "support/os_seam.h"
#include "test_agent.h"

namespace kx::test {
namespace {

namespace fs = std::filesystem;

Bytes host_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PlantedAgentTest : public AgentTest {
public:
    void SetUp() override {
        platform.set_real_libraries(true);
        fs::create_directories(platform.host_path(kHome));
        marker = platform.host_path("C:\\planted.txt");
        set_environment("KX_PLANTED_MARKER", marker.c_str());
        m().settings.log_to_file = 1;  // the player's log keeps what start-up said
    }
    void TearDown() override { set_environment("KX_PLANTED_MARKER", nullptr); }

    // Starts the module over the home as the attacker left it.
    void start_over(const std::function<void()>& plant) {
        plant();
        AgentTest::SetUp();
    }
    bool planted_code_ran() const { return fs::exists(marker); }
    std::string log() const {
        std::ifstream in(platform.host_path((std::string(kHome) + "kxcl.log").c_str()), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    const Bytes planted = host_file(KX_TEST_AGENT_PLANTED_PATH);
    const Bytes genuine = host_file(KX_TEST_AGENT_OLD_PATH);
    std::string marker;
};

struct Plant {
    const char* what;
    std::function<void(PlantedAgentTest&)> plant;
};

class PlantedAgentCases : public PlantedAgentTest, public ::testing::WithParamInterface<Plant> {};

TEST_P(PlantedAgentCases, APlantedAgentNeverRunsAndTheModuleGoesOnWithout) {
    start_over([this] { GetParam().plant(*this); });
    EXPECT_TRUE(m().initialised);
    EXPECT_EQ(m().agent_version, 0);
    EXPECT_EQ(host.rec().agent_handle, 0);
    EXPECT_EQ(platform.libraries_held(), 0);

    EXPECT_NE(log().find("ERROR: kxag.so not loaded: no valid signature of the update key"), std::string::npos);

    request("500 scan");  // the game server asks the agent for work
    EXPECT_TRUE(host.printed_contains("ERROR loading kxag.so (A)"));
    EXPECT_EQ(m().agent.distress_count, 1);
    EXPECT_FALSE(planted_code_ran());
}

const Plant kPlants[] = {
    {"no signature", [](PlantedAgentTest& t) { t.put_library_file("kxag.so", t.planted); }},
    {"another library's signature",
     [](PlantedAgentTest& t) {
         t.put_signed_library("kxag.so", 'a', KX_TEST_AGENT_OLD, t.genuine);
         t.put_library_file("kxag.so", t.planted);
     }},
    {"signed by another key",
     [](PlantedAgentTest& t) {
         const peer::UpdateKeyPair other = peer::make_update_key_pair();
         t.put_signed_library("kxag.so", 'a', KX_TEST_AGENT_NEW, t.planted, &other.secret_key);
     }},
    {"signed as a client module", [](PlantedAgentTest& t) { t.put_signed_library("kxag.so", 'c', 1290, t.planted); }},
};
INSTANTIATE_TEST_SUITE_P(Plants, PlantedAgentCases, ::testing::ValuesIn(kPlants),
                         [](const ::testing::TestParamInfo<Plant>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

TEST_F(PlantedAgentTest, AnAgentSwappedBetweenCheckAndLoadIsNotWhatRuns) {
    start_over([this] { put_signed_library("kxag.so", 'a', KX_TEST_AGENT_OLD, genuine); });
    ASSERT_EQ(m().agent_version, KX_TEST_AGENT_OLD);
    request("78");  // unloaded; the next request loads it again
    platform.on_library_checked([this] { put_library_file("kxag.so", planted); });
    request("500 scan");
    platform.on_library_checked(nullptr);
    ASSERT_NE(host.rec().agent_handle, 0);
    auto calls = reinterpret_cast<kx_test_agent_count_fn>(platform.find_routine(m().agent.handle, "kxtest_calls"));
    ASSERT_NE(calls, nullptr) << "the genuine agent runs";
    EXPECT_EQ(calls(), 1);
    EXPECT_FALSE(planted_code_ran());
}

}  // namespace
}  // namespace kx::test
