#include "commands/inspection.h"

#include "commands/command_fixture.h"

namespace kx::test {
namespace {

class InspectionTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        host.bindings = {{2, "+attack"}, {17, "say hello"}, {30, "+attack; wait"}, {40, "kill"}};
        host.key_names = {{2, "MOUSE1"}, {17, "F1"}, {30, "SPACE"}, {40, "K"}};
        host.cvar_flags = {{"name", 1}, {"my_alias", 128}, {"r_mode", 129}, {"sv_x", 192}, {"mine2", 0x80 | 0x02},
                           {"", 128}, {"rate", 0x81}};
        host.cvars = {{"name", "Player"}, {"rate", "25000"}, {"cl_kestrix", "1"}};
        host.changed = {{"rate", "25000"}, {"empty_value", ""}, {"name", "Player"}};
    }
};

TEST_F(InspectionTest, BindingSearchListsEveryMatchingKey) {
    run("kx_BindSrch +attack");
    EXPECT_EQ(host.printed, (std::vector<std::string>{"MOUSE1 = +attack", "SPACE = +attack; wait",
                                                      "\"+attack\" found in 2 key bindings"}));
    host.printed.clear();
    run("KX_BIND? kill");
    EXPECT_EQ(host.printed, (std::vector<std::string>{"K = kill", "\"kill\" found in 1 key binding"}));
    host.printed.clear();
    run("kx_bindsrch xyz");
    EXPECT_EQ(host.printed, std::vector<std::string>{"\"xyz\" found in 0 key bindings"});
}

TEST_F(InspectionTest, BindingSearchStopsOnAKeyThatDoesNotMoveOn) {
    // A host that keeps answering the same key must not hold the game.
    host.on_service = [this](int code) {
        if (code == KX_SVC_FIND_BINDING) host.bindings = {{0, "+attack"}};
    };
    host.key_names = {{0, "TAB"}};
    run("kx_BindSrch +attack");
    EXPECT_EQ(host.printed, (std::vector<std::string>{"TAB = +attack", "\"+attack\" found in 1 key binding"}));
}

TEST_F(InspectionTest, VariableSearchPrintsWhatTheHostFinds) {
    run("kx_CvarSrch a");
    EXPECT_EQ(host.printed, (std::vector<std::string>{"  name \"Player\"", "  my_alias \"\"", "  rate \"25000\"",
                                                      "\"a\" found in 3 cvars"}));
    host.printed.clear();
    run("KX_CVAR? r_mode");
    EXPECT_EQ(host.printed, (std::vector<std::string>{"  r_mode \"\"", "\"r_mode\" found in 1 cvar"}));
}

TEST_F(InspectionTest, UserVariablesAreThoseWithOnlyTheUserBit) {
    run("kx_CvarUser");
    EXPECT_EQ(host.printed, (std::vector<std::string>{"  my_alias", "  mine2", "2 User-defined cvars found"}));
}

TEST_F(InspectionTest, ChangedVariablesNeedANameAndAValue) {
    run("kx_CvarChanged");
    EXPECT_EQ(host.printed, (std::vector<std::string>{"rate 25000", "name Player", "2 Changed cvars found"}));
}

TEST_F(InspectionTest, HostWithoutServicesFindsNothing) {
    host.rec().host_service = nullptr;
    run("kx_CvarUser");
    run("kx_CvarChanged");
    run("kx_CvarSrch a");
    run("kx_BindSrch a");
    EXPECT_EQ(host.printed, (std::vector<std::string>{"0 User-defined cvars found", "0 Changed cvars found",
                                                      "\"a\" found in 0 cvars", "\"a\" found in 0 key bindings"}));
}

}  // namespace
}  // namespace kx::test
