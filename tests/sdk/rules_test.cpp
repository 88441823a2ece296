// The server's cvar rules: read from the rules file's text, and judged as
// the module judges a reported value, so that only a value that breaks a
// rule becomes a violation.
#include <gtest/gtest.h>

#include "rules.h"

namespace kx::test {
namespace {

TEST(ServerRules, ValuesAreJudgedAsTheModuleJudgesThem) {
    server::Rules rules;
    int line = 0;
    ASSERT_TRUE(server::parse_rules("# comment\r\ncom_maxfps in 30 125\r\n\r\ncl_pitchspeed out 200 100\n"
                                    "name exclude cheat\nr_renderer include opengl\n",
                                    rules, line));
    ASSERT_EQ(rules.rules.size(), 4u);
    ASSERT_EQ(rules.lines.size(), 5u) << "four check lines and the count";
    EXPECT_EQ(rules.lines.back(), "4");
    struct Case {
        const char* cvar;
        const char* value;
        bool broken;
    };
    const Case cases[] = {
        {"com_maxfps", "125", false},       {"com_maxfps", "\"125.0000001\"", false},  // within the tolerance
        {"com_maxfps", "500", true},        {"COM_MAXFPS", "29.9", true},              // names in any case
        {"cl_pitchspeed", "150", true},     {"cl_pitchspeed", "250", false},           // bounds given high first
        {"name", "\"xXCheaTer\"", true},    {"name", "Player", false},                 // texts in upper case
        {"r_renderer", "OpenGL2", false},   {"r_renderer", "vulkan", true},
    };
    for (const Case& c : cases) {
        const server::Rule* rule = rules.find(c.cvar);
        ASSERT_NE(rule, nullptr) << c.cvar;
        EXPECT_EQ(rule->broken_by(c.value), c.broken) << c.cvar << " = " << c.value;
    }
    EXPECT_EQ(rules.find("r_gamma"), nullptr);
}

TEST(ServerRules, ALineThatDoesNotReadIsNamedAndNothingChanges) {
    server::Rules rules;
    int line = 0;
    ASSERT_TRUE(server::parse_rules("com_maxfps in 30 125\n", rules, line));
    const char* const bad[] = {"com_maxfps in 30 125\nr_gamma between 0 1\n", "com_maxfps in 30 125\n\nr_gamma in 1\n",
                               "com_maxfps in 30 125\nname exclude\n"};
    for (const char* text : bad) {
        EXPECT_FALSE(server::parse_rules(text, rules, line)) << text;
        EXPECT_EQ(line, text[21] == '\n' ? 3 : 2) << text;
        EXPECT_EQ(rules.rules.size(), 1u) << "the rules held stay";
    }
}

}  // namespace
}  // namespace kx::test
