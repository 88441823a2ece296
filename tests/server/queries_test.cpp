// The query table: which selectors are answered, at once or after which
// delay, and which are ignored.
#include "server/queries.h"

#include <gtest/gtest.h>

#include "server/keyed_fixture.h"
#include "server/send_queue.h"

namespace kx::test {
namespace {

class QueriesTest : public KeyedTest {
protected:
    void query(const std::string& text) {
        std::string copy = text;
        answer_server_query(m(), host.record(), copy.data(), int(copy.size()));
    }
    size_t drained_at(uint32_t tick) {
        drain_send_queue(m(), host.record(), tick);
        return received().size();
    }
};

TEST_F(QueriesTest, EachAnswerLeavesAfterItsDelay) {
    host.cvars["r_mode"] = "4";
    host.bindings[1] = "+attack";
    const std::pair<std::string, int> cases[] = {
        {"Ar_mode", 4}, {"Br_mode", 4}, {"Eattack", 2}, {"L1 2 x", 1}, {"Nnothing.txt 0 16", 5},
        {"Uqagame.dll", 2}, {"W", 1}, {"Fr_", 0}, {"G", 0}, {"H", 0},
    };
    for (const auto& [text, delay] : cases) {
        const uint32_t t = platform.tick();
        query(text);
        if (delay == 0) {
            EXPECT_EQ(received().size(), 1u) << text;
            continue;
        }
        EXPECT_TRUE(received().empty()) << text;
        EXPECT_EQ(drained_at(t + uint32_t(delay) - 1), 0u) << text;
        EXPECT_EQ(drained_at(t + uint32_t(delay)), 1u) << text;
    }
}

TEST_F(QueriesTest, RandomStatusWaitsTwelveToTwentySixMilliseconds) {
    for (uint32_t t : {1000u, 1007u, 1014u}) {
        platform.set_tick(t);
        query("Q");
        const uint32_t delay = t % 15 + 12;
        EXPECT_EQ(drained_at(t + delay - 1), 0u);
        drain_send_queue(m(), host.record(), t + delay);
        const auto got = received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(peer::parse_random_status(got[0]).has_value());
        EXPECT_EQ(m().queries.last_status_time, t);
    }
}

TEST_F(QueriesTest, ScanSelectorsWaitForTheScansAndUnknownSelectorsAreIgnored) {
    for (char selector : {'a', 'z', 'V', 'S', char(0)}) query(std::string(1, selector) + "anything");
    EXPECT_EQ(m().scans.waiting_count, 0);
    for (char selector : {char(7), char(16), char(17), '|'}) query(std::string(1, selector) + "anything");
    EXPECT_EQ(m().scans.waiting_count, 4) << "answered from the scans' slices, not here";
    EXPECT_EQ(m().scans.waiting[3].selector, '|');
    EXPECT_STREQ(m().scans.waiting[3].argument, "anything");
    EXPECT_EQ(drained_at(platform.tick() + 5000), 0u);
    EXPECT_TRUE(host.printed.empty());
}

TEST_F(QueriesTest, AnswersTravelThroughTheRouterAndTheEnvelope) {
    host.cvars["name"] = "Player";
    m().link.envelope_count = 1;
    const auto got = ask(peer::cvar_value_query("name"));
    ASSERT_EQ(got.size(), 1u);
    const auto report = peer::parse_cvar_report(got[0]);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->value, "Player");
    EXPECT_EQ(m().link.envelope_count, 0);
}

}  // namespace
}  // namespace kx::test
