#include "screenshot/slots.h"

#include <string>
#include <utility>

#include "commands/command_dispatch.h"
#include "screenshot/steps.h"
#include "screenshot_fixture.h"
#include "util/mt19937.h"

namespace kx::test {
namespace {

class SlotsTest : public ScreenshotTest {
protected:
    void run_line(std::string line) { dispatch_command(m(), host.record(), int(line.size()), line.data(), 0, 1); }
};

TEST_F(SlotsTest, ChoosingASlot) {
    ScreenshotState& s = m().screenshots;
    s.slots[0].state = kSlotFinished;
    s.slots[0].sequence = 3;
    EXPECT_EQ(&choose_slot(s), &s.slots[1]);  // the first free one

    // A full table gives up the lowest sequence number not delivering.
    for (int i = 0; i < kScreenshotSlots; ++i) {
        s.slots[i].state = kSlotFinished;
        s.slots[i].sequence = uint32_t(100 + i);
        s.slots[i].image = std::make_unique<ScreenshotImage>();
    }
    s.slots[5].sequence = 7;
    s.slots[5].state = kSlotDeliver;
    s.slots[8].sequence = 9;
    ScreenshotSlot& chosen = choose_slot(s);
    EXPECT_EQ(&chosen, &s.slots[8]);
    EXPECT_EQ(chosen.image, nullptr);
    EXPECT_EQ(chosen.sequence, 0u);
}

TEST_F(SlotsTest, ServerSlotsWaitUntilScreenshotsAreArmedWhileGetSsWorks) {
    prepare_server_slot(m(), host.record(), 1, 5);
    for (const ScreenshotSlot& s : m().screenshots.slots) EXPECT_EQ(s.state, kSlotFree);

    m().last_cycle_tick = 12345;
    run_line("kx_GetSs");
    EXPECT_EQ(slot(0).state, kSlotCapture);
    EXPECT_EQ(slot(0).sequence, 0u);
    EXPECT_EQ(slot(0).delay, 0u);
    EXPECT_STREQ(slot(0).request, "");
    EXPECT_EQ(m().last_cycle_tick, 0u);  // the next ca runs a full cycle
    run_line("kx_GetSs");
    EXPECT_EQ(slot(1).sequence, 1u);  // consecutive, counted even while not armed

    m().screenshots.sequence = 40;
    m().screenshots.params[0] = 400;
    host.rec().link_numbers[2] = 77;
    prepare_server_slot(m(), host.record(), 1, 5);
    EXPECT_EQ(slot(2).sequence, 40u);
    EXPECT_EQ(m().screenshots.sequence, 41u);
    EXPECT_STREQ(slot(2).request, "77 5 400 240 50 50 1");
    EXPECT_STREQ(slot(2).upload_command, "* ");
    EXPECT_EQ(slot(2).request_number, 5);
    prepare_server_slot(m(), host.record(), 0, 0);
    EXPECT_STREQ(slot(3).upload_command, "");
}

TEST_F(SlotsTest, LocalSlotDelayAndIgnoredTexts) {
    prepare_local_slot(m(), host.record(), "");
    prepare_local_slot(m(), host.record(), " 5");
    EXPECT_EQ(slot(0).state, kSlotFree);
    prepare_local_slot(m(), host.record(), "3");
    EXPECT_EQ(slot(0).state, kSlotCapture);
    EXPECT_LT(slot(0).delay, 3000u);
    // Not served before its delay has passed.
    slot(0).delay = 2000;
    screen(80, 60, 32, ForegroundWindow{0, 0, 0, 80, 60, kShowNormal});
    run_screenshot_slots(m(), host.record(), slot(0).requested_at + 1999);
    EXPECT_EQ(slot(0).state, kSlotCapture);
    EXPECT_EQ(m().capture.pixel_probe, kProbeUnknown);
    run_screenshot_slots(m(), host.record(), slot(0).requested_at + 2000);
    EXPECT_NE(m().capture.pixel_probe, kProbeUnknown);  // the surface's probe takes the first pass
    run_screenshot_slots(m(), host.record(), slot(0).requested_at + 2000);
    EXPECT_NE(slot(0).image, nullptr);
}

TEST_F(SlotsTest, OneHeavyStepPerCall) {
    m().settings.ss_options = ScreenshotOptions{320, 240, 50, 50, 1};
    screen(640, 480, 32, ForegroundWindow{0, 0, 0, 640, 480, kShowNormal});
    prepare_local_slot(m(), host.record(), "0");
    prepare_local_slot(m(), host.record(), "0");
    run_screenshot_slots(m(), host.record(), platform.tick());
    EXPECT_EQ(slot(0).image, nullptr);  // the surface's probe had the call
    // Then the memory of slot 0's image, a piece per call, and its capture.
    for (int calls = 0; slot(0).image == nullptr || slot(0).image->capture_result == 0; ++calls) {
        ASSERT_LT(calls, 20);
        run_screenshot_slots(m(), host.record(), platform.tick());
        EXPECT_EQ(slot(1).image, nullptr);
    }
    run_screenshot_slots(m(), host.record(), platform.tick());
    EXPECT_EQ(slot(0).state, kSlotEncode);  // composed
    EXPECT_EQ(slot(1).image, nullptr);
    run_screenshot_slots(m(), host.record(), platform.tick());
    EXPECT_EQ(slot(1).image, nullptr);  // slot 0's encoding had the call
    settle();
    EXPECT_EQ(slot(0).state, kSlotFinished);
    EXPECT_EQ(slot(1).state, kSlotFinished);
}

// Memory the process has not used before is slow to touch, so the first
// screenshot writes its buffers a piece per call before the capture, and no
// later step moves them; the next screenshot finds them ready.
TEST_F(SlotsTest, FirstScreenshotPreparesItsMemoryAPiecePerCall) {
    m().settings.ss_options = ScreenshotOptions{640, 480, 50, 50, 1};
    screen(640, 480, 32, ForegroundWindow{0, 0, 0, 640, 480, kShowNormal});
    // The buffer on its way grows by at most a piece per call.
    auto growing = [&] {
        const ScreenshotImage* img = slot(0).image.get();
        return img == nullptr ? std::pair<const uint8_t*, size_t>{} : std::pair{img->growing.data(), img->growing.size()};
    };
    for (int shot = 0; shot < 2; ++shot) {
        prepare_local_slot(m(), host.record(), "0");
        int calls = 0;
        for (; slot(0).image == nullptr || slot(0).image->capture_result == 0; ++calls) {
            ASSERT_LT(calls, 40);
            const auto before = growing();
            run_screenshot_slots(m(), host.record(), platform.tick());
            const auto after = growing();
            const size_t grown = after.first == before.first ? after.second - before.second : after.second;
            EXPECT_LE(grown, kFreshBytesPerPass) << "call " << calls;
        }
        // The canvas of 660 x 586 and its compressed stream need more than a
        // megabyte each: the first screenshot takes calls for them, the
        // second (the surface's probe done) none.
        if (shot == 0) {
            EXPECT_GE(calls, 1 + 2 * 1160866 / int(kFreshBytesPerPass));
        } else {
            EXPECT_EQ(calls, 1);
        }
        const uint8_t* rows = slot(0).image->rows.data();
        const uint8_t* work = slot(0).image->work.data();
        for (int i = 0; i < 100 && slot(0).state != kSlotDeliver; ++i) {
            run_screenshot_slots(m(), host.record(), platform.tick());
            if (slot(0).state == kSlotDeliver) break;  // the file has replaced the buffers
            ASSERT_EQ(slot(0).image->rows.data(), rows);
            ASSERT_EQ(slot(0).image->work.data(), work);
        }
        settle();
        EXPECT_EQ(slot(0).state, kSlotFinished);
        reset_slot(m().screenshots, slot(0));
    }
}

TEST_F(SlotsTest, ForegroundCounters) {
    const ScreenshotState& s = m().screenshots;
    platform.set_foreground(ForegroundWindow{m().process_id, 0, 0, 10, 10, kShowNormal});
    run_screenshot_slots(m(), host.record(), 1000);
    platform.set_foreground(ForegroundWindow{m().process_id, 0, 0, 10, 10, kShowMinimized});
    run_screenshot_slots(m(), host.record(), 1000);
    platform.set_foreground(ForegroundWindow{m().process_id + 1, 0, 0, 10, 10, kShowNormal});
    run_screenshot_slots(m(), host.record(), 1000);
    EXPECT_EQ(s.cycle_count, 3u);
    EXPECT_EQ(s.background_cycles, 2u);
    EXPECT_EQ(s.focus_changes, 2u);  // the context started with the game behind

    m().screenshots.cycle_count = UINT32_MAX;  // the wrap starts the other two again
    run_screenshot_slots(m(), host.record(), 1000);
    EXPECT_EQ(s.cycle_count, 0u);
    EXPECT_EQ(s.background_cycles, 1u);
    EXPECT_EQ(s.focus_changes, 0u);
}

TEST_F(SlotsTest, SharedGeneratorIsReseededFromTheTickAboutOncePerSecond) {
    for (uint32_t now : {5000u, 7001u, 9002u, 123456u, 2000000u}) {
        m().screenshots.last_reseed = now - 1000;
        run_screenshot_slots(m(), host.record(), now);
        Mt19937 expected;
        expected.seed(now);
        const uint32_t first = expected.next();
        uint32_t reseed = now;
        if (first % 100 < 5) reseed = now - expected.next() % 200;
        EXPECT_EQ(m().screenshots.last_reseed, reseed);
        EXPECT_EQ(m().mt.next(), expected.next()) << now;
    }
    m().screenshots.last_reseed = 10000;
    m().mt.seed(1);
    run_screenshot_slots(m(), host.record(), 10999);  // 999 ms: not yet
    Mt19937 untouched;
    untouched.seed(1);
    EXPECT_EQ(m().mt.next(), untouched.next());
}

}  // namespace
}  // namespace kx::test
