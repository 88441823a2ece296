/*
 * Checks the queue that holds messages until their delay has passed and then sends them over the
 * link. A test queues texts, moves the fake clock and drains; the frames that reach the host are
 * opened again and compared as text. The link must be open before a drain that is meant to send,
 * since an entry that falls due without one is lost.
 */
#include <gtest/gtest.h>

#include "link_fixture.h"
#include "server/framing.h"
#include "server/send_queue.h"

namespace kx::test {
namespace {

class SendQueueTest : public LinkTest {
protected:
    void queue(const std::string& text, int delay) {
        Bytes message = bytes_of(text);
        queue_message(m(), host.record(), message.data(), int(message.size()), delay);
    }
    void drain() { drain_send_queue(m(), host.record(), platform.tick()); }
    std::vector<std::string> sent_texts() {
        std::vector<std::string> out;
        for (const Bytes& frame : host.sent) {
            peer::ClientFrame f = peer::open_client_frame(frame, "");
            // The text is read up to its first zero byte, so the messages compared here must carry
            // one.
            out.emplace_back(reinterpret_cast<const char*>(f.message.data()));
        }
        return out;
    }
};

TEST_F(SendQueueTest, LeavesOnceItsDelayHasPassed) {
    open_link();
    queue("T50", 50);
    platform.advance(49);
    drain();
    EXPECT_TRUE(host.sent.empty());
    platform.advance(1);
    drain();
    EXPECT_EQ(sent_texts(), std::vector<std::string>{"T50"});
    drain();  // the entry is free now
    EXPECT_EQ(host.sent.size(), 1u);
}

TEST_F(SendQueueTest, TicksFromTheFutureCountAsNowUntilTheyAreTooFarAhead) {
    open_link();
    const uint32_t base = platform.tick();
    queue("near", 1);
    drain_send_queue(m(), host.record(), base - 4000);  // the entry is 4 s ahead: age 0
    EXPECT_TRUE(host.sent.empty());
    drain_send_queue(m(), host.record(), base - 6000);  // 6 s ahead: taken as very old
    EXPECT_EQ(sent_texts(), std::vector<std::string>{"near"});

    host.sent.clear();
    // The delay is no obstacle: an entry taken as very old is past 1233 as well.
    queue("far", 1233);
    drain_send_queue(m(), host.record(), base - 6000);
    EXPECT_EQ(sent_texts(), std::vector<std::string>{"far"});
}

TEST_F(SendQueueTest, FreeEntriesAreReusedAndAFullListDoubles) {
    open_link();
    for (int i = 0; i < 64; ++i) queue("m" + std::to_string(i), 10);
    EXPECT_EQ(m().link.send_queue.capacity(), 64);
    // 64 entries fill the first capacity, so this one makes the list grow, and the order of
    // sending must survive that.
    queue("m64", 10);
    EXPECT_EQ(m().link.send_queue.count(), 65);
    EXPECT_EQ(m().link.send_queue.capacity(), 128);

    platform.advance(10);
    drain();
    ASSERT_EQ(host.sent.size(), 65u);
    EXPECT_EQ(sent_texts().front(), "m0");
    EXPECT_EQ(sent_texts().back(), "m64");

    host.sent.clear();
    queue("again", 0);
    queue("and again", 0);
    // The count is of entries in the list, used or free: both new messages took freed places, so
    // it stays at 65.
    EXPECT_EQ(m().link.send_queue.count(), 65);
    drain();
    EXPECT_EQ(sent_texts(), (std::vector<std::string>{"again", "and again"}));
}

TEST_F(SendQueueTest, EntryFallingDueWithoutALinkIsDroppedNotKept) {
    queue("lost", 5);
    platform.advance(5);
    drain();
    EXPECT_TRUE(host.sent.empty());
    // Opening the link afterwards proves that the entry was removed by the first drain and not
    // held back.
    open_link();
    drain();
    EXPECT_TRUE(host.sent.empty());
}

TEST_F(SendQueueTest, OverlongMessageIsCutWhenQueued) {
    open_link();
    Bytes message(1300, 'z');
    queue_message(m(), host.record(), message.data(), int(message.size()), 1);
    platform.advance(1);
    drain();
    ASSERT_EQ(host.sent.size(), 1u);
    // This is the size of the whole frame, not of the message alone.
    EXPECT_EQ(host.sent[0].size(), 1108u);
}

}  // namespace
}  // namespace kx::test
