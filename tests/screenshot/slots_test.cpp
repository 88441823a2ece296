#include "screenshot/slots.h"

#include <string>
#include <utility>

#include "commands/command_dispatch.h"
#include "screenshot/overlay.h"
#include "screenshot/png_encoder.h"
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

// Each step of the capture state takes a call of its own; the encoding runs
// as many slices as the call's share of time allows (all here, where the
// fake clock stands still) but its last, which begins a call of its own.
TEST_F(SlotsTest, CaptureStepsTakeACallEachFromTheFirstCall) {
    m().settings.ss_options = ScreenshotOptions{320, 240, 50, 50, 1};
    screen(640, 480, 32, ForegroundWindow{0, 0, 0, 640, 480, kShowNormal});
    prepare_local_slot(m(), host.record(), "0");
    prepare_local_slot(m(), host.record(), "0");
    run_screenshot_slots(m(), host.record(), platform.tick());
    EXPECT_EQ(slot(0).image, nullptr);  // the surface's probe had the call
    run_screenshot_slots(m(), host.record(), platform.tick());
    ASSERT_NE(slot(0).image, nullptr);  // captured at once: no memory prepared before
    EXPECT_EQ(slot(0).image->capture_result, kCapturedSurface);
    EXPECT_EQ(slot(1).image, nullptr);
    // The canvas's memory grows a piece a call before the composition.
    int calls = 0;
    for (; slot(0).state == kSlotCapture; ++calls) {
        ASSERT_LT(calls, 10);
        run_screenshot_slots(m(), host.record(), platform.tick());
        EXPECT_EQ(slot(1).image, nullptr);
    }
    EXPECT_EQ(slot(0).state, kSlotEncode);
    // Every slice but the last in one call; the last, which lays out the
    // file, in a call of its own, which ends with it.
    run_screenshot_step(m(), host.record(), platform.tick());
    EXPECT_EQ(slot(0).state, kSlotEncode);
    EXPECT_TRUE(encode_png_finishes(*slot(0).image));
    run_screenshot_step(m(), host.record(), platform.tick());
    EXPECT_EQ(slot(0).state, kSlotDeliver);
    EXPECT_EQ(slot(1).image, nullptr);
    // A local screenshot goes on to its save without waiting for a work
    // pass, and the save begins a call of its own.
    run_screenshot_step(m(), host.record(), platform.tick());
    EXPECT_EQ(slot(0).state, kSlotSave);
    run_screenshot_step(m(), host.record(), platform.tick());
    EXPECT_EQ(slot(0).state, kSlotFinished);
    EXPECT_EQ(slot(1).image, nullptr);
    run_screenshot_step(m(), host.record(), platform.tick());
    ASSERT_NE(slot(1).image, nullptr);
    EXPECT_EQ(slot(1).state, kSlotCapture);
    settle();
    EXPECT_EQ(slot(0).state, kSlotFinished);
    EXPECT_EQ(slot(1).state, kSlotFinished);
}

// What a screenshot keeps once it is done: a local one nothing (its file is
// on disk), a server one its PNG file alone, for restarts, and the finished
// server screenshots together at most kKeptScreenshotBytes, the oldest
// dropped first.
TEST_F(SlotsTest, DoneScreenshotsKeepOnlyTheirFilesWithinABound) {
    m().settings.ss_options = ScreenshotOptions{640, 480, 50, 50, 1};
    screen(640, 480, 32, ForegroundWindow{0, 0, 0, 640, 480, kShowNormal});
    platform.set_surface(picture_surface(640, 480, 32, 0, [](int x, int y) {  // noise, which packs badly
        const uint32_t h = (uint32_t(x) * 2654435761u) ^ (uint32_t(y) * 40503u + 0x9E3779B9u);
        return Rgb{uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8)};
    }));
    prepare_local_slot(m(), host.record(), "0");
    settle();
    EXPECT_EQ(slot(0).state, kSlotFinished);
    EXPECT_EQ(slot(0).image, nullptr);
    EXPECT_TRUE(host.printed_contains("Screenshot saved to "));

    m().screenshots.sequence = 1;
    m().screenshots.params[0] = 640;
    m().screenshots.params[1] = 480;
    size_t file = 0;
    for (int i = 0; i < 11; ++i) {
        prepare_server_slot(m(), host.record(), 0, 10 + i);  // no upload command: done once encoded
        settle();
        run_screenshot_slots(m(), host.record(), platform.tick());
        const ScreenshotSlot& done = slot(1 + i);
        ASSERT_EQ(done.state, kSlotFinished);
        if (i == 0) {
            ASSERT_NE(done.image, nullptr);
            file = done.image->file_size;
            EXPECT_EQ(done.image->work.capacity(), file);
            EXPECT_EQ(done.image->rows.capacity(), 0u);
            EXPECT_EQ(done.image->deflate, nullptr);
        }
        size_t kept = 0;
        for (const ScreenshotSlot& sl : m().screenshots.slots) {
            if (sl.image != nullptr) kept += sl.image->work.capacity();
        }
        EXPECT_LE(kept, kKeptScreenshotBytes) << i;
        if (file > 0) {
            EXPECT_GE(kept, file) << i;
        }
        EXPECT_NE(done.image, nullptr);  // the newest stays
    }
    ASSERT_GT(file * 11, kKeptScreenshotBytes);  // so that the bound is met
    EXPECT_EQ(slot(1).image, nullptr);  // the oldest went first
    EXPECT_EQ(slot(1).upload_data, nullptr);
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
