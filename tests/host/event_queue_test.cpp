#include "host/event_queue.h"

#include <stdexcept>
#include <string>

#include "support/module_fixture.h"
#include "support/os_seam.h"
#include "support/recording_router.h"

namespace kx::test {
namespace {

class EventQueueTest : public ModuleTest {
protected:
    void SetUp() override {
        start();
        RecordingRouter::install(m());
    }
    kx_word post_packet(const std::string& data, int retries = 0) {
        return cb(KX_CB_EVENT_PACKET, static_cast<kx_word>(data.size()), reinterpret_cast<kx_word>(data.c_str()), retries);
    }
    // Runs one cycle that does an event pass (a first cycle does both passes).
    void event_pass(int budget = 0) {
        m().last_cycle_tick = 0;
        platform.advance(1000);
        ca(budget);
    }
};

TEST_F(EventQueueTest, QueueKeepsItsOwnCopies) {
    std::string data = "abc";
    post_packet(data);
    data[0] = 'X';
    ASSERT_EQ(m().events.count, 1);
    EXPECT_STREQ(m().events.entries[0].data.get(), "abc");
    EXPECT_EQ(m().events.entries[0].length, 3);
}

TEST_F(EventQueueTest, NullDataIsStoredWithoutLength) {
    EXPECT_EQ(cb(KX_CB_EVENT_PACKET, 40, 0, 0), 0);
    EXPECT_EQ(m().events.entries[0].length, 0);
    EXPECT_EQ(m().events.entries[0].data, nullptr);
    // Zero or negative lengths with data still get their one NUL byte.
    const char* text = "zz";
    cb(KX_CB_EVENT_PACKET, -3, reinterpret_cast<kx_word>(text), 0);
    ASSERT_NE(m().events.entries[1].data, nullptr);
    EXPECT_EQ(m().events.entries[1].data[0], '\0');
}

TEST_F(EventQueueTest, OverflowAtTwoHundredFiftySeven) {
    for (int i = 0; i < 256; ++i) ASSERT_EQ(post_packet("p"), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(post_packet("p")), kEventOverflowText);
    EXPECT_EQ(m().events.count, 256);
}

// A careless host's length is never copied: up to 64 KiB is taken, one
// byte more is refused like a full queue, before any byte is read (a huge
// length over a short buffer would read far past it).
TEST_F(EventQueueTest, LengthsAbove64KiBAreRefusedUnread) {
    const std::string largest(size_t(kMaxEventLength), 'x');
    EXPECT_EQ(post_packet(largest), 0);
    const std::string larger(size_t(kMaxEventLength) + 1, 'x');
    EXPECT_STREQ(reinterpret_cast<const char*>(post_packet(larger)), kEventOverflowText);
    const char shortbuffer[4] = "abc";
    for (kx_word length : {kx_word(0x7FFFFFFF), kx_word(1) << 20}) {
        EXPECT_STREQ(reinterpret_cast<const char*>(cb(KX_CB_EVENT_CONSOLE, length, reinterpret_cast<kx_word>(shortbuffer))),
                     kEventOverflowText);
    }
    ASSERT_EQ(m().events.count, 1);
    EXPECT_EQ(m().events.entries[0].length, kMaxEventLength);
}

TEST_F(EventQueueTest, NegativeBudgetRunsNewestFirst) {
    post_packet("A");
    post_packet("B");
    post_packet("C");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ca(-1), nullptr);
    EXPECT_EQ(RecordingRouter::packets, (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(m().events.count, 0);
    EXPECT_EQ(ca(-1), nullptr);
}

TEST_F(EventQueueTest, NewestEventRetryTakesTheSameSlot) {
    post_packet("A");
    post_packet("B", 1);
    RecordingRouter::result = 0;
    ca(-1);
    ASSERT_EQ(m().events.count, 2);
    EXPECT_STREQ(m().events.entries[1].data.get(), "B");
    EXPECT_EQ(m().events.entries[1].retries, 0);
}

TEST_F(EventQueueTest, RejectedPacketRunsAtMostRetriesPlusOneTimes) {
    RecordingRouter::result = 0;
    post_packet("P", 2);
    for (int i = 0; i < 5; ++i) event_pass();
    EXPECT_EQ(RecordingRouter::packets.size(), 3u);
    EXPECT_EQ(m().events.count, 0);
}

TEST_F(EventQueueTest, UnhandledTypesRetryAndDroppedTypesDoNot) {
    cb(7, 0, 0, 3);
    cb(15, 0, 0, 5);
    event_pass();
    ASSERT_EQ(m().events.count, 1) << "type 15 ran once and was dropped; type 7 came back";
    EXPECT_EQ(m().events.entries[0].type, 7);
    EXPECT_EQ(m().events.entries[0].retries, 2);
    for (int i = 0; i < 3; ++i) event_pass();
    EXPECT_EQ(m().events.count, 0);
}

TEST_F(EventQueueTest, PassRunsOnlyWhatWasThereAndKeepsOrder) {
    post_packet("A");
    post_packet("B");
    RecordingRouter::on_packet = [](Module& mod) {
        if (RecordingRouter::packets.size() == 1) queue_event(mod.events, KX_CB_EVENT_PACKET, 1, "N", 0);
    };
    event_pass();
    EXPECT_EQ(RecordingRouter::packets, (std::vector<std::string>{"A", "B"}));
    ASSERT_EQ(m().events.count, 1);
    EXPECT_STREQ(m().events.entries[0].data.get(), "N");
}

TEST_F(EventQueueTest, BudgetStopsThePassAndKeepsTheRest) {
    for (const char* p : {"A", "B", "C"}) post_packet(p);
    RecordingRouter::on_packet = [this](Module&) { platform.advance(6); };
    event_pass(10);
    EXPECT_EQ(RecordingRouter::packets, (std::vector<std::string>{"A", "B"}));
    ASSERT_EQ(m().events.count, 1);
    EXPECT_STREQ(m().events.entries[0].data.get(), "C");
}

TEST_F(EventQueueTest, MoreThanFourPacketsOutStopsThePass) {
    for (int i = 0; i < 8; ++i) post_packet(std::string(1, char('a' + i)));
    RecordingRouter::on_packet = [](Module& mod) { mod.link.packets_out += 2; };
    event_pass();
    EXPECT_EQ(RecordingRouter::packets.size(), 3u) << "the third event took the count above four";
    EXPECT_EQ(m().events.count, 5);
    EXPECT_STREQ(m().events.entries[0].data.get(), "d");
}

TEST_F(EventQueueTest, SwitchingOnStopsThePass) {
    m().enabled = false;
    for (const char* p : {"A", "B"}) post_packet(p);
    RecordingRouter::on_packet = [](Module& mod) { mod.enabled = true; };
    event_pass();
    EXPECT_EQ(RecordingRouter::packets.size(), 1u);
    EXPECT_EQ(m().events.count, 1);
}

// A pass interrupted inside a handler: the events that finished are gone,
// the one that was running is released (it never runs again, so a packet
// that faults cannot fault on every pass), the rest wait in order, and no
// copy is lost (the asan suite checks for leaks).
class InterruptedPassTest : public EventQueueTest, public ::testing::WithParamInterface<bool> {
protected:
    static void interrupt(bool fault) {
        if (!fault) throw std::runtime_error("handler trouble");
        cause_access_violation();
    }
};

TEST_P(InterruptedPassTest, FinishedEventsAreGoneAndTheRunningOneReleased) {
    const bool fault = GetParam();
    for (const char* p : {"A", "B", "C", "D"}) post_packet(std::string(p) + std::string(700, '.'), 2);
    RecordingRouter::on_packet = [fault](Module&) {
        if (RecordingRouter::packets.back()[0] == 'B') interrupt(fault);
    };
    event_pass();
    EXPECT_EQ(m().exception_count, 1u);
    EXPECT_EQ(host.count_printed("O/S Exception Notice"), 1);
    ASSERT_EQ(m().events.count, 2);
    EXPECT_EQ(m().events.entries[0].data[0], 'C');
    EXPECT_EQ(m().events.entries[1].data[0], 'D');
    EXPECT_EQ(m().events.taken, 0);
    EXPECT_EQ(m().events.running, nullptr);

    event_pass();
    std::string order;
    for (const std::string& p : RecordingRouter::packets) order += p[0];
    EXPECT_EQ(order, "ABCD");
    EXPECT_EQ(m().events.count, 0);
    EXPECT_EQ(m().exception_count, 1u);
}

INSTANTIATE_TEST_SUITE_P(FaultOrException, InterruptedPassTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Fault" : "Exception"; });

}  // namespace
}  // namespace kx::test
