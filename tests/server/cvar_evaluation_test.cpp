// One check per work pass: the verdicts, the warnings with their repeat
// rule, and the violation reports once the server asked for them.
#include "server/cvar_evaluation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "server/cvar_checks.h"
#include "server/keyed_fixture.h"
#include "server/send_queue.h"

namespace kx::test {
namespace {

using peer::CvarRelation;

// Starts from an all-zero check, so fields not set here are zero. The name is fixed because the
// verdict is taken from a value passed in directly.
CvarCheck make_check(uint8_t kind, double low, double high, const char* text = "") {
    CvarCheck check{};
    std::snprintf(check.name, sizeof check.name, "v");
    check.kind = kind;
    check.low = low;
    check.high = high;
    std::snprintf(check.text, sizeof check.text, "%s", text);
    return check;
}

TEST(CvarVerdictTest, RelationsWithTheirTolerance) {
    struct Case {
        CvarCheck check;
        const char* value;
        bool violated;
    };
    const Case cases[] = {
        {make_check(kCheckInside, 1, 1), "1.0000005", false},
        {make_check(kCheckInside, 1, 1), "1.00001", true},
        {make_check(kCheckInside, 1, 1), "0.9999995", false},
        {make_check(kCheckInside, 1, 1), "0.99999", true},
        {make_check(kCheckInside, 1, 2), "", true},          // unreadable: 0
        {make_check(kCheckInside, 0, 2), "\"1.5\"", false},  // a quoted value
        {make_check(kCheckOutside, 5, 10), "7", true},
        {make_check(kCheckOutside, 5, 10), "5", true},
        {make_check(kCheckOutside, 5, 10), "4.99", false},
        {make_check(kCheckOutside, 5, 10), "10.0000005", true},
        {make_check(kCheckOutside, 5, 10), "10.00001", false},
        {make_check(kCheckInclude, 0, 0, "ABC"), "xabcx", false},
        {make_check(kCheckInclude, 0, 0, "ABC"), "xyz", true},
        {make_check(kCheckInclude, 0, 0, "abc"), "abc", true},  // values are compared in upper case
        {make_check(kCheckInclude, 0, 0, "C\""), "abc\"", true}, // the trailing quote goes first
        {make_check(kCheckExclude, 0, 0, "ABC"), "abc\"", true},
        {make_check(kCheckExclude, 0, 0, "ABC"), "ab", false},
    };
    for (const Case& c : cases) {
        char value[kHostTextSize];
        std::snprintf(value, sizeof value, "%s", c.value);
        // Drops the opening quote in place. Moving strlen(value) bytes from the second character
        // takes the terminator along: "1.5" with both quotes is 5 characters, and the 5 bytes
        // moved are 1.5, the closing quote and the null. The regions overlap, hence memmove.
        if (value[0] == '"') std::memmove(value, value + 1, std::strlen(value));  // as read_check_value gives it
        EXPECT_EQ(check_violated(c.check, value), c.violated) << int(c.check.kind) << " " << c.value;
    }
}

// Feeds complete check lists to the module, runs single passes at chosen ticks, and gathers what
// comes out on two sides: console lines stored with their prefix, and violation reports sent to
// the server.
class CvarEvaluationTest : public KeyedTest {
protected:
    void SetUp() override {
        KeyedTest::SetUp();
        // Warnings are printed under their own prefix.
        lines().clear();
        // The hook is a plain function pointer, so the lambda cannot capture the fixture and goes
        // through the active host and the static list. It reads the prefix at the moment of
        // printing, because the prefix is back to the default once the pass returns.
        host.rec().host_print = [](const char* text, int) {
            lines().push_back(std::string(FakeHost::active()->rec().console_prefix) + "|" + text);
        };
    }
    // Static, so it outlives a single test; SetUp clears it to keep lines of an earlier test out.
    static std::vector<std::string>& lines() {
        static std::vector<std::string> printed;
        return printed;
    }
    // A complete list of these lines.
    void receive(const std::vector<std::string>& check_lines) {
        std::vector<std::string> all = check_lines;
        // The count equals the number of lines sent, which closes the list; without it progress
        // would not reach -1 and passes would go on requesting the rest.
        all.push_back(peer::cvar_count_line(int(check_lines.size())));
        const peer::Bytes message = peer::cvar_check_message(all, 0);
        // The first byte of the message is left off, as the receiver takes just the text after it.
        std::string text(message.begin() + 1, message.end());
        receive_cvar_checks(m(), host.record(), text.data());
        ASSERT_EQ(m().cvar_checks.progress, -1);
        // Completing a list can print its listing, which must not mix with the warnings a test
        // looks for.
        lines().clear();
    }
    int warnings() {
        int n = 0;
        // rfind with position 0 matches only at the start of the line, so this adds 1 for a line
        // printed under the warning prefix.
        for (const std::string& line : lines()) n += line.rfind("*WARNING*|", 0) == 0;
        return n;
    }
    // Violation reports among the client's messages.
    std::vector<peer::CvarReport> reports() {
        std::vector<peer::CvarReport> got;
        // Reports wait in the send queue, so it is drained, at a tick 1000 ahead of the clock,
        // before the received messages are read.
        drain_send_queue(m(), host.record(), platform.tick() + 1000);
        for (const peer::Bytes& message : received()) {
            if (auto r = peer::parse_cvar_report(message)) got.push_back(*r);
        }
        return got;
    }
};

// The list holds one check, so each pass comes back to it. Exactly 10000 ms after the warning is
// still too early; 10001 ms is enough.
TEST_F(CvarEvaluationTest, WarningsRepeatAfterTenSecondsOnly) {
    receive({peer::cvar_range_line(1, "r_picmip", CvarRelation::inside, 0, 2)});
    host.cvars["r_picmip"] = "5";
    const uint32_t t = platform.tick();
    evaluate_next_cvar_check(m(), host.record(), t);
    ASSERT_EQ(lines(), std::vector<std::string>{"*WARNING*|Cvar r_picmip = 5 must be INSIDE 0 to 2"});
    EXPECT_STREQ(host.rec().console_prefix, kDefaultConsolePrefix);
    evaluate_next_cvar_check(m(), host.record(), t + 10000);
    EXPECT_EQ(warnings(), 1);
    evaluate_next_cvar_check(m(), host.record(), t + 10001);
    EXPECT_EQ(warnings(), 2);
    EXPECT_TRUE(reports().empty());  // the server has not asked for reports
}

// The second check has an empty name: it uses up a pass but warns of nothing, so four passes give
// three lines. An outside range of 1 to 1 is worded as "must NOT be EQUAL". The value of c has
// lost its opening quote but keeps the closing one in the warning.
TEST_F(CvarEvaluationTest, OneCheckPerPassInListOrder) {
    receive({peer::cvar_range_line(1, "a", CvarRelation::outside, 1, 1), peer::cvar_text_line(2, "", CvarRelation::include, "X"),
             peer::cvar_text_line(3, "b", CvarRelation::include, "KEEP"), peer::cvar_text_line(4, "c", CvarRelation::exclude, "BAD")});
    host.cvars = {{"a", "1"}, {"b", "lose"}, {"c", "\"very bad\""}};
    const uint32_t t = platform.tick();
    for (int i = 0; i < 4; ++i) evaluate_next_cvar_check(m(), host.record(), t + uint32_t(i));
    EXPECT_EQ(lines(), (std::vector<std::string>{"*WARNING*|Cvar a = 1 must NOT be EQUAL to 1",
                                                 "*WARNING*|Cvar b = lose must INCLUDE \"KEEP\"",
                                                 "*WARNING*|Cvar c = very bad\" must NOT INCLUDE \"BAD\""}));
    // The fifth pass wraps round to a, whose last warning is by now more than ten seconds old, so
    // it is printed again.
    evaluate_next_cvar_check(m(), host.record(), t + 20000);  // back to the first
    EXPECT_EQ(lines().back(), "*WARNING*|Cvar a = 1 must NOT be EQUAL to 1");
}

TEST_F(CvarEvaluationTest, ViolationsAreReportedOnceTheServerAsks) {
    host.cvars = {{"rate", "99999"}, {"sv_Password", "secret"}};
    // This query switches violation reports on, and it comes before the passes so that both
    // violations are found with reporting active.
    ask(peer::cvar_report_query("rate"));
    receive({peer::cvar_range_line(1, "rate", CvarRelation::inside, 1000, 25000),
             peer::cvar_text_line(2, "sv_Password", CvarRelation::include, "X")});
    const uint32_t t = platform.tick();
    evaluate_next_cvar_check(m(), host.record(), t);
    evaluate_next_cvar_check(m(), host.record(), t + 1);
    const auto got = reports();
    // Both checks are violated, yet a single report goes out.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].violation_report);
    EXPECT_EQ(got[0].name, "rate");
    EXPECT_EQ(got[0].value, "99999");
    // A protected cvar is warned about without its value and never reported.
    EXPECT_EQ(lines().back(), "*WARNING*|Cvar sv_Password = **Protected** must INCLUDE \"X\"");
}

TEST_F(CvarEvaluationTest, NothingIsJudgedWhileTheListArrives) {
    host.cvars["a"] = "50";
    // The last line has no line break and is not a whole check, so it is not taken: one line
    // counts as received and the list stays open.
    std::string text = peer::cvar_range_line(1, "a", CvarRelation::inside, 0, 1) + "\n2 b";
    receive_cvar_checks(m(), host.record(), text.data());
    ASSERT_EQ(m().cvar_checks.progress, 1);
    const uint32_t t = m().cvar_checks.line_time;
    // The value 50 already breaks 0 to 1, so the silence comes from the open list; the next
    // request is due 500 ms after the last line.
    evaluate_next_cvar_check(m(), host.record(), t + 100);
    EXPECT_EQ(warnings(), 0);
    // The pass that asks for the rest judges one check.
    evaluate_next_cvar_check(m(), host.record(), t + 500);
    EXPECT_EQ(warnings(), 1);
}

}  // namespace
}  // namespace kx::test
