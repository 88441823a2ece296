// Cvar reports ('M' and 'L') as the game server reads them.
#include <gtest/gtest.h>

#include "server/keyed_fixture.h"

namespace kx::test {
namespace {

class CvarReportTest : public KeyedTest {};

TEST_F(CvarReportTest, NamesValuesAndQuoting) {
    host.cvars = {{"r_picmip", "3"}, {"my var", "a \"b\""}, {"empty", ""}};
    struct Case {
        std::string name;
        const char* value;
    };
    const Case cases[] = {{"r_picmip", "3"}, {"my var", "a \"b\""}, {"empty", ""}, {"missing", ""},
                          {std::string(300, 'n'), ""}};
    for (const Case& c : cases) {
        const auto report = peer::parse_cvar_report(only(ask(peer::cvar_value_query(c.name))));
        ASSERT_TRUE(report) << c.name;
        EXPECT_FALSE(report->violation_report);
        EXPECT_EQ(report->name, c.name.substr(0, 255));
        EXPECT_EQ(report->value, c.value);
    }
    EXPECT_FALSE(m().cvar_checks.reports_on);
}

TEST_F(CvarReportTest, NameWithABlankComesBackQuoted) {
    host.cvars["my var"] = "1";
    const peer::Bytes got = only(ask(peer::cvar_value_query("my var")));
    EXPECT_EQ(std::string(got.begin(), got.end()), std::string("M\"my var\" = \"1\"") + '\0');
}

TEST_F(CvarReportTest, ProtectedNamesAreNeverAnswered) {
    host.cvars = {{"sv_Password", "x"}, {"PASS", "x"}, {"cl_cdKEY", "x"}};
    for (const char* name : {"sv_Password", "PASS", "cl_cdKEY"}) {
        EXPECT_TRUE(ask(peer::cvar_value_query(name)).empty()) << name;
        EXPECT_TRUE(ask(peer::cvar_report_query(name)).empty()) << name;
    }
    EXPECT_FALSE(m().cvar_checks.reports_on);
}

TEST_F(CvarReportTest, ReportQueryTurnsViolationReportsOn) {
    host.cvars["rate"] = "25000";
    const auto report = peer::parse_cvar_report(only(ask(peer::cvar_report_query("rate"))));
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->violation_report);
    EXPECT_EQ(report->value, "25000");
    EXPECT_TRUE(m().cvar_checks.reports_on);
}

}  // namespace
}  // namespace kx::test
