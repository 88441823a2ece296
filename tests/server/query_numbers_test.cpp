// The number exchange, the random status and the last check status.
#include <gtest/gtest.h>

#include <set>

#include "server/keyed_fixture.h"
#include "server/queries.h"

namespace kx::test {
namespace {

class NumberAnswerTest : public KeyedTest {};

TEST_F(NumberAnswerTest, NumberExchange) {
    const peer::Bytes got = only(ask(peer::number_exchange_query(10, 12, "text")));
    EXPECT_EQ(std::string(got.begin(), got.end()), std::string("BK36") + '\0');
    // 2147483647 is the largest signed 32-bit value, so that pair shows whether the sum is done in
    // the same width on both sides.
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 0}, {29, 0}, {30, 0}, {1000, 3000}, {2147483647, 1}, {5, 5}};
    for (const auto& [a, b] : cases) {
        EXPECT_EQ(peer::parse_number_answer(only(ask(peer::number_exchange_query(a, b, "")))),
                  peer::number_exchange_answer(a, b))
            << a << " " << b;
    }
    // The loop compares the module with the peer's own function, so both could be wrong together;
    // this fixed pair ties that function to 36.
    EXPECT_EQ(peer::number_exchange_answer(10, 12), 36u);
    EXPECT_EQ(peer::parse_number_answer(only(ask(peer::server_query("L")))), 30u);
}

TEST_F(NumberAnswerTest, RandomStatusesStayInTheirRange) {
    std::set<int> seen;
    for (int i = 0; i < 20; ++i) {
        const auto status = peer::parse_random_status(only(ask(peer::random_status_query())));
        // Each status has to parse; the set below then shows that the answers vary.
        ASSERT_TRUE(status);
        seen.insert(*status);
    }
    // Repeats are allowed among the 20 draws, so the bound is loose: six different values are
    // enough.
    EXPECT_GT(seen.size(), 5u);
}

TEST_F(NumberAnswerTest, LastCheckStatusIsTheTimedReportsUntilSetAgain) {
    EXPECT_EQ(peer::parse_last_check_status(only(ask(peer::last_check_status_query()))), 0);
    set_last_check_status(m(), -123456);
    EXPECT_EQ(peer::parse_last_check_status(only(ask(peer::last_check_status_query()))), -123456);

    // The timed report of the frame cycle makes its status the last one.
    host.timed_report = "something to report";
    platform.advance(31000);
    cycles(4);
    // Takes out what the cycles sent, so that the next answer is the one that only() finds.
    received();
    EXPECT_EQ(peer::parse_last_check_status(only(ask(peer::last_check_status_query()))), 20004);
}

}  // namespace
}  // namespace kx::test
