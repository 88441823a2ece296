// The syntax of one line of the server's cvar check list.
#include <gtest/gtest.h>

#include <string>

#include "kxpeer/queries.h"
#include "server/cvar_check_state.h"
#include "server/cvar_checks.h"
#include "support/module_fixture.h"

namespace kx::test {
namespace {

class CvarCheckLineTest : public ModuleTest {
protected:
    void SetUp() override {
        start();
        host.printed.clear();
    }
    // Takes the line by value because parsing needs writable text. The copy in before shows that
    // whatever the parser changes in the line is undone by the time it returns, for added, invalid
    // and count lines alike.
    int add(std::string line) {
        const std::string before = line;
        const int result = add_cvar_check(m(), line.data());
        EXPECT_EQ(line, before) << "the line is put back as it was";
        return result;
    }
    const CvarCheck& check(int i) { return *static_cast<const CvarCheck*>(m().cvar_checks.checks.at(i)); }
};

// Bounds may come in either order and are stored low first: "out 5 1" becomes 1 to 5. A missing
// second bound reads as 0, so "in 7" becomes 0 to 7. Numbers are read as far as they make sense,
// "1.5abc" giving 1.5, while inf and nan give 0. The first word need not be a number when a check
// follows it.
TEST_F(CvarCheckLineTest, ChecksOfEveryRelation) {
    using peer::CvarRelation;
    struct Case {
        std::string line;
        uint8_t kind;
        const char* name;
        double low;
        double high;
        const char* text;
    };
    const Case cases[] = {
        {"1 name in 20 125", kCheckInside, "name", 20, 125, ""},
        {"2 name out 5 1", kCheckOutside, "name", 1, 5, ""},
        {"3 r_x IN 1 1", kCheckInside, "r_x", 1, 1, ""},
        {"4 r_x OuT -2.5e0 1e1", kCheckOutside, "r_x", -2.5, 10, ""},
        {"5 r_x in 7", kCheckInside, "r_x", 0, 7, ""},
        {"6 r_x in 1.5abc +3", kCheckInside, "r_x", 1.5, 3, ""},
        {"7 r_x in inf nan", kCheckInside, "r_x", 0, 0, ""},
        {"8 cl_name include ABC", kCheckInclude, "cl_name", 0, 0, "ABC"},
        {"9 \"my var\" EXCLUDE \"A B\"", kCheckExclude, "my var", 0, 0, "A B"},
        {"x r_x include", kCheckInclude, "r_x", 0, 0, ""},
        {peer::cvar_range_line(10, "r_y", CvarRelation::inside, 0.25, 3), kCheckInside, "r_y", 0.25, 3, ""},
        {peer::cvar_text_line(11, "r y", CvarRelation::exclude, "Q Z"), kCheckExclude, "r y", 0, 0, "Q Z"},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so that check(0) is the check just added and not the one from the
        // first case.
        m().cvar_checks.checks.set_count(0);
        ASSERT_EQ(add(c.line), kCheckLineAdded) << c.line;
        const CvarCheck& got = check(0);
        EXPECT_EQ(got.kind, c.kind) << c.line;
        EXPECT_STREQ(got.name, c.name) << c.line;
        EXPECT_STREQ(got.text, c.text) << c.line;
        if (c.kind == kCheckInside || c.kind == kCheckOutside) {
            EXPECT_DOUBLE_EQ(got.low, c.low) << c.line;
            EXPECT_DOUBLE_EQ(got.high, c.high) << c.line;
        }
    }
    EXPECT_TRUE(host.printed.empty());
}

// A line holding just a number returns that number and adds no check.
TEST_F(CvarCheckLineTest, CountLines) {
    EXPECT_EQ(add("7"), 7);
    EXPECT_EQ(add("  12\t"), 12);
    EXPECT_EQ(add(peer::cvar_count_line(0)), 0);
    EXPECT_EQ(add("-3"), 3);  // minus signs are skipped
    EXPECT_EQ(m().cvar_checks.checks.count(), 0);
}

// Both parts are cut from 70 characters to 63, and the check is still added.
TEST_F(CvarCheckLineTest, LongNamesAndTextsAreCut) {
    ASSERT_EQ(add("1 " + std::string(70, 'n') + " include " + std::string(70, 't')), kCheckLineAdded);
    EXPECT_EQ(std::string(check(0).name), std::string(63, 'n'));
    EXPECT_EQ(std::string(check(0).text), std::string(63, 't'));
}

// The relation has to be one of the four whole words: neither a shortened form such as "incl" nor
// a longer one such as "inside" is taken. The message quotes the complete line.
TEST_F(CvarCheckLineTest, InvalidLinesSayWhy) {
    for (const char* line : {"5 name", "5 name inside 1 2", "5 name incl X", "5 name i 1 2", "5 name ins 1 2"}) {
        host.printed.clear();
        EXPECT_EQ(add(line), kCheckLineInvalid) << line;
        EXPECT_EQ(host.printed, std::vector<std::string>{std::string("Unable to Add Cvar Check - Invalid Specification: ") + line});
    }
    EXPECT_EQ(m().cvar_checks.checks.count(), 0);
}

// 3000000000 is above 2147483647, the largest 32-bit signed value, and would wrap to -1294967296.
// The number is judged first, so even a well-formed check after it is refused.
TEST_F(CvarCheckLineTest, NumberThatOverflowsNegativeIsInvalidWithoutAMessage) {
    EXPECT_EQ(add("3000000000"), kCheckLineInvalid);
    EXPECT_EQ(add("3000000000 name in 1 2"), kCheckLineInvalid);
    EXPECT_TRUE(host.printed.empty());
    EXPECT_EQ(m().cvar_checks.checks.count(), 0);
}

TEST_F(CvarCheckLineTest, TheListStopsGrowingAtItsLimit) {
    for (int i = 0; i < kMaxCvarChecks; ++i) ASSERT_EQ(add("1 n" + std::to_string(i) + " in 1 2"), kCheckLineAdded);
    EXPECT_EQ(add("1 another in 1 2"), kCheckLineInvalid);
    // n7 is already held from the loop, so it is recognised as a repeat and reported as added even
    // though the list is full.
    EXPECT_EQ(add("1 n7 in 1 2"), kCheckLineAdded) << "a repeat takes no room";
    EXPECT_EQ(m().cvar_checks.checks.count(), kMaxCvarChecks);
}

}  // namespace
}  // namespace kx::test
