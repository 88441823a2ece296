// Receiving the cvar check list over several 'K' messages, and the list
// requests the client sends until the list is complete.
#include <gtest/gtest.h>

#include "commands/command_dispatch.h"
#include "server/cvar_checks.h"
#include "server/keyed_fixture.h"

namespace kx::test {
namespace {

using peer::CvarRelation;

class CvarCheckListTest : public KeyedTest {
protected:
    // Progress values of the list requests among the client's messages.
    std::vector<int> requests(const std::vector<peer::Bytes>& got) {
        std::vector<int> progress;
        for (const peer::Bytes& message : got) {
            if (auto p = peer::parse_cvar_list_request(message)) progress.push_back(*p);
        }
        return progress;
    }
    // One work pass's cvar step at the given tick, and the requests it sent.
    std::vector<int> pass_at(uint32_t now) {
        evaluate_next_cvar_check(m(), host.record(), now);
        return requests(received());
    }
    void deliver(const peer::Bytes& message) {
        std::string text(message.begin() + 1, message.end());
        receive_cvar_checks(m(), host.record(), text.data());
    }
    static std::string range(int n, const char* name) { return peer::cvar_range_line(n, name, CvarRelation::inside, 0, 10); }

    CvarCheckState& s() { return m().cvar_checks; }
    void run_line_now(std::string line) { dispatch_command(m(), host.record(), int(line.size()), line.data(), 0, 1); }
};

TEST_F(CvarCheckListTest, CountAboveTheListKeepsTheRequestsGoingEvery8Seconds) {
    ask(peer::cvar_check_message({range(1, "a"), range(2, "b"), peer::cvar_count_line(3)}, 0), 2);
    EXPECT_EQ(s().checks.count(), 2);
    EXPECT_EQ(s().progress, 0);
    EXPECT_FALSE(host.printed_contains("Current Cvar Violation"));

    // A check line makes the next request due 500 ms after it.
    const uint32_t line = s().line_time;
    EXPECT_TRUE(pass_at(line + 499).empty());
    EXPECT_EQ(pass_at(line + 500), std::vector<int>{0});
    EXPECT_TRUE(pass_at(line + 500 + 7999).empty());
    EXPECT_EQ(pass_at(line + 500 + 8000), std::vector<int>{0});
    EXPECT_EQ(pass_at(line + 500 + 16000), std::vector<int>{0});
}

TEST_F(CvarCheckListTest, ListArrivingInPiecesThroughTheRequests) {
    std::vector<std::string> lines;
    for (int i = 0; i < 60; ++i) lines.push_back(peer::cvar_text_line(i, "cvar_" + std::to_string(i), CvarRelation::exclude, "SOME TEXT HERE"));
    lines.push_back(peer::cvar_count_line(60));

    size_t from = 0;
    for (int round = 0; round < 5 && s().progress != -1; ++round) {
        size_t sent = 0;
        ask(peer::cvar_check_message(lines, from, &sent), 2);
        ASSERT_GT(sent, 0u);
        if (s().progress == -1) break;
        // The unfinished line is not taken; the request names what arrived.
        EXPECT_EQ(s().progress, int(from + sent));
        EXPECT_EQ(pass_at(s().line_time + 500), std::vector<int>{s().progress});
        from = size_t(s().progress);
    }
    EXPECT_EQ(s().progress, -1);
    EXPECT_EQ(s().checks.count(), 60);
    EXPECT_STREQ(static_cast<const CvarCheck*>(s().checks.at(59))->name, "cvar_59");
    EXPECT_TRUE(host.printed_contains("0 Current Cvar Violations"));
    EXPECT_TRUE(pass_at(s().line_time + 100000).empty());  // complete: no more requests
}

TEST_F(CvarCheckListTest, TextEndingInALineBreakCompletesTheList) {
    host.cvars["a"] = "50";
    deliver(peer::cvar_check_list(range(1, "a") + "\r\n" + range(2, "b") + "\n  \r\n "));
    EXPECT_EQ(s().progress, -1);
    EXPECT_EQ(s().checks.count(), 2);
    EXPECT_EQ(host.printed, (std::vector<std::string>{"a = \"50\" : must be INSIDE 0 to 10 (VIOLATION)",
                                                      "b = \"\" : must be INSIDE 0 to 10 (OK)",
                                                      "1 Current Cvar Violation"}));
}

TEST_F(CvarCheckListTest, CountNoGreaterThanTheListCompletesIt) {
    deliver(peer::cvar_check_list(range(1, "a") + "\n" + range(2, "b") + "\n2\n" + range(3, "c") + "\n"));
    EXPECT_EQ(s().progress, -1);
    EXPECT_EQ(s().checks.count(), 2);  // handling stops at the count line
}

TEST_F(CvarCheckListTest, ACheckSentTwiceIsHeldAndListedOnce) {
    host.cvars["com_maxfps"] = "500";
    const std::string twice = peer::cvar_range_line(1, "com_maxfps", CvarRelation::inside, 30, 125) + "\n" +
                              peer::cvar_range_line(2, "COM_MAXFPS", CvarRelation::inside, 125, 30) + "\n" +
                              peer::cvar_range_line(3, "com_maxfps", CvarRelation::inside, 30, 200) + "\n" +
                              peer::cvar_text_line(4, "name", CvarRelation::exclude, "x") + "\n" +
                              peer::cvar_text_line(5, "name", CvarRelation::exclude, "x") + "\n";
    // The count counts the lines sent, repeats included: the list is complete.
    deliver(peer::cvar_check_list(twice + "5\n"));
    EXPECT_EQ(s().progress, -1);
    EXPECT_EQ(s().checks.count(), 3);  // the same variable with another rule is a check of its own
    host.printed.clear();
    run_line_now("kx_CvarList");
    EXPECT_EQ(host.printed, (std::vector<std::string>{
                                "com_maxfps = \"500\" : must be INSIDE 30 to 125 (VIOLATION)",
                                "com_maxfps = \"500\" : must be INSIDE 30 to 200 (VIOLATION)",
                                "name = \"\" : must NOT INCLUDE \"x\" (OK)",
                                "2 Current Cvar Violations",
                            }));
}

TEST_F(CvarCheckListTest, CompleteListTakesSingleLinesAndReopensOnADifferentCount) {
    deliver(peer::cvar_check_list(range(1, "a") + "\n"));
    ASSERT_EQ(s().progress, -1);
    deliver(peer::cvar_check_list("1"));
    EXPECT_EQ(s().progress, -1);
    deliver(peer::cvar_check_list(range(2, "b") + "\n" + range(3, "c")));  // one line of five words and more
    EXPECT_EQ(s().checks.count(), 2);
    EXPECT_EQ(s().progress, -1);
    deliver(peer::cvar_check_list("5"));
    EXPECT_EQ(s().progress, 0);
}

TEST_F(CvarCheckListTest, InvalidLinesCountAsReceived) {
    deliver(peer::cvar_check_list("1 a in 1 2\n2 b between 1 2\n3 c"));
    EXPECT_EQ(s().progress, 2);
    EXPECT_EQ(s().checks.count(), 1);
    EXPECT_TRUE(host.printed_contains("Unable to Add Cvar Check - Invalid Specification: 2 b between 1 2"));
}

TEST_F(CvarCheckListTest, CountAfterAPauseCountsAsALine) {
    deliver(peer::cvar_check_list(range(1, "a") + "\n" + "2 b"));
    const uint32_t first = s().line_time;
    EXPECT_EQ(pass_at(first + 500), std::vector<int>{1});

    platform.set_tick(first + 10001);
    deliver(peer::cvar_check_list("4\n"));
    EXPECT_EQ(s().progress, 0);
    EXPECT_EQ(s().line_time, first + 10001);
    // The request timer started again with the count line, not with the last request.
    EXPECT_TRUE(pass_at(first + 10001 + 499).empty());
    EXPECT_EQ(pass_at(first + 10001 + 500), std::vector<int>{0});
}

TEST_F(CvarCheckListTest, NoRequestBeforeTheVersionHandshake) {
    m().handshake.seen = false;
    EXPECT_TRUE(pass_at(platform.tick() + 100000).empty());
    m().handshake.seen = true;
    EXPECT_EQ(pass_at(platform.tick() + 100000), std::vector<int>{0});
}

// A server with thousands of violated checks reopens its complete list with
// a count it does not hold and closes it again, two short messages, to have
// the whole listing printed each time. The listing shows once per server
// (and never twice within ten seconds); kx_CvarList still shows it all.
TEST_F(CvarCheckListTest, TheAutomaticListingShowsOncePerServer) {
    for (int i = 0; i < 1000; ++i) {
        deliver(peer::cvar_check_list(peer::cvar_range_line(i, "v" + std::to_string(i), CvarRelation::inside, 20, 30) + "\n2 x"));
    }
    deliver(peer::cvar_check_list(peer::cvar_count_line(1000) + "\n"));
    ASSERT_EQ(s().progress, -1);
    EXPECT_EQ(host.count_printed("(VIOLATION)"), 1000);
    EXPECT_EQ(host.count_printed("1000 Current Cvar Violations"), 1);

    host.printed.clear();
    for (int round = 0; round < 20; ++round) {
        platform.advance(11000);
        deliver(peer::cvar_check_list("7"));
        ASSERT_EQ(s().progress, 0);
        deliver(peer::cvar_check_list(peer::cvar_count_line(1000) + "\n"));
        ASSERT_EQ(s().progress, -1);
    }
    EXPECT_TRUE(host.printed.empty()) << host.printed.size() << " lines";

    run_line_now("kx_CvarList");
    EXPECT_EQ(host.count_printed("(VIOLATION)"), 1000);

    // Another server: its list is shown once again.
    host.server_address = "10.0.0.6:960";
    cycles(1);
    host.printed.clear();
    deliver(peer::cvar_check_list(peer::cvar_range_line(1, "a", CvarRelation::inside, 20, 30) + "\n1\n"));
    EXPECT_EQ(host.count_printed("1 Current Cvar Violation"), 1);
}

TEST_F(CvarCheckListTest, NewServerForgetsTheList) {
    deliver(peer::cvar_check_list(range(1, "a") + "\n"));
    ask(peer::cvar_report_query("a"));
    ASSERT_TRUE(s().reports_on);
    host.server_address = "10.0.0.6:960";
    cycles(1);
    EXPECT_EQ(s().checks.count(), 0);
    EXPECT_EQ(s().progress, 0);
    EXPECT_FALSE(s().reports_on);
}

}  // namespace
}  // namespace kx::test
