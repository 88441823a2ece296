// The listing of the required ranges: kx_CvarList and the summary shown
// when a list is complete.
#include <gtest/gtest.h>

#include "commands/command_fixture.h"
#include "kxpeer/queries.h"
#include "server/cvar_checks.h"

namespace kx::test {
namespace {

using peer::CvarRelation;

class CvarListingTest : public CommandTest {
protected:
    void add(const std::string& line) {
        std::string copy = line;
        ASSERT_EQ(add_cvar_check(m(), copy.data()), kCheckLineAdded) << line;
    }
};

TEST_F(CvarListingTest, EveryRelationHasItsLine) {
    host.cvars = {{"a", "1.0000005"}, {"b", "1.00001"}, {"c", "\"3\""}, {"d", "7"}, {"e", "Hello\""},
                  {"f", "hello"}, {"cl_CdKey", "ABCD-1234"}};
    add(peer::cvar_range_line(1, "a", CvarRelation::inside, 1, 1));
    add(peer::cvar_range_line(2, "b", CvarRelation::inside, 1, 1));
    add(peer::cvar_range_line(3, "c", CvarRelation::outside, 3, 3));
    add(peer::cvar_range_line(4, "d", CvarRelation::inside, 0.5, 100));
    add(peer::cvar_range_line(5, "d", CvarRelation::outside, 5, 10));
    add(peer::cvar_text_line(6, "e", CvarRelation::include, "ELL"));
    add(peer::cvar_text_line(7, "f", CvarRelation::exclude, "ELL"));
    add(peer::cvar_text_line(8, "cl_CdKey", CvarRelation::include, "ABCD"));
    add(peer::cvar_text_line(9, "", CvarRelation::include, "X"));
    host.printed.clear();
    run("kx_CvarList");
    EXPECT_EQ(host.printed, (std::vector<std::string>{
                                "a = \"1.0000005\" : must be EQUAL to 1 (OK)",
                                "b = \"1.00001\" : must be EQUAL to 1 (VIOLATION)",
                                "c = \"3\" : must NOT be EQUAL to 3 (VIOLATION)",
                                "d = \"7\" : must be INSIDE 0.5 to 100 (OK)",
                                "d = \"7\" : must be OUTSIDE 5 to 10 (VIOLATION)",
                                "e = \"Hello\" : must INCLUDE \"ELL\" (OK)",
                                "f = \"hello\" : must NOT INCLUDE \"ELL\" (VIOLATION)",
                                "cl_CdKey = \"**Protected**\" : must INCLUDE \"ABCD\" (OK)",
                                "4 Current Cvar Violations",
                            }));
}

TEST_F(CvarListingTest, LimitLeavesOutOkLinesButNoViolation) {
    for (int i = 0; i < 25; ++i) add(peer::cvar_range_line(i, "ok" + std::to_string(i), CvarRelation::inside, 0, 1));
    add(peer::cvar_range_line(25, "bad", CvarRelation::inside, 5, 6));
    add(peer::cvar_range_line(26, "worse", CvarRelation::inside, 5, 6));
    host.printed.clear();
    show_cvar_checks(m(), host.record(), 10);
    ASSERT_EQ(host.printed.size(), 14u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(host.printed[size_t(i)], "ok" + std::to_string(i) + " = \"\" : must be INSIDE 0 to 1 (OK)");
    EXPECT_EQ(host.printed[10], "bad = \"\" : must be INSIDE 5 to 6 (VIOLATION)");
    EXPECT_EQ(host.printed[11], "worse = \"\" : must be INSIDE 5 to 6 (VIOLATION)");
    EXPECT_EQ(host.printed[12], "2 Current Cvar Violations");
    EXPECT_EQ(host.printed[13], "CvarList truncated; Use kx_cvarlist to see entire list");

    host.printed.clear();
    run("kx_cvarlist");
    EXPECT_EQ(host.printed.size(), 28u);
    EXPECT_FALSE(host.printed_contains("truncated"));
}

TEST_F(CvarListingTest, EmptyListAndASingleViolation) {
    run("kx_CvarList");
    EXPECT_EQ(host.printed, std::vector<std::string>{"0 Current Cvar Violations"});
    add(peer::cvar_range_line(1, "a", CvarRelation::inside, 5, 6));
    host.printed.clear();
    run("kx_CvarList");
    EXPECT_EQ(host.printed.back(), "1 Current Cvar Violation");
}

TEST_F(CvarListingTest, ValuesArePrintedAsTextNeverAsFormats) {
    host.cvars["a"] = "%s%n%s";
    add(peer::cvar_text_line(1, "a", CvarRelation::include, "%d"));
    host.printed.clear();
    run("kx_CvarList");
    EXPECT_EQ(host.printed[0], "a = \"%s%n%s\" : must INCLUDE \"%d\" (VIOLATION)");
}

}  // namespace
}  // namespace kx::test
