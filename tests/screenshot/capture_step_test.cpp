// The capture step of a slot: retries, the host's frame as the fallback and
// the result code the overlay shows.
#include <algorithm>
#include <string>
#include <vector>

#include "screenshot/canvas.h"
#include "screenshot/capture_parameters.h"
#include "screenshot/overlay.h"
#include "screenshot_fixture.h"

namespace kx::test {
namespace {

class CaptureStepTest : public ScreenshotTest {
protected:
    void SetUp() override {
        ScreenshotTest::SetUp();
        m().settings.ss_options = ScreenshotOptions{40, 32, 50, 50, 1};
        screen(80, 60, 32, ForegroundWindow{0, 8, 4, 56, 44, kShowNormal});
    }
    void step() {
        platform.advance(120);
        run_screenshot_slots(m(), host.record(), platform.tick());
    }
    void minimize(bool minimized) {
        ForegroundWindow w{m().process_id, 8, 4, 56, 44, minimized ? kShowMinimized : kShowNormal};
        platform.set_foreground(w);
    }
    // Canvas pixel of image pixel (i, k) after composition.
    Rgb picture_at(const ScreenshotSlot& s, int i, int k) {
        const ScreenshotImage& img = *s.image;
        const size_t row = 1 + 3 * size_t(img.canvas_width);
        const uint8_t* p = img.work.data() + size_t(img.margin_top + k) * row + 1 + 3 * size_t(img.margin_left + i);
        return {p[0], p[1], p[2]};
    }
    std::string line(const ScreenshotSlot& s, int n) {
        std::string text = s.image->description;
        for (int i = 0; i < n; ++i) text = text.substr(text.find('\n') + 1);
        return text.substr(0, text.find('\n'));
    }
};

TEST_F(CaptureStepTest, MinimizedGameWindowFailsTheCaptureAndRetries) {
    minimize(true);
    prepare_local_slot(m(), host.record(), "0");
    const int opens = platform.display_opens();
    step();
    EXPECT_EQ(slot(0).state, kSlotCapture);
    EXPECT_EQ(slot(0).capture_retries, 1);
    // A new device would not bring the game in front: the surface stays open.
    EXPECT_EQ(platform.display_opens(), opens);
    EXPECT_EQ(platform.display_closes(), 0);
    minimize(false);
    step();
    EXPECT_NE(m().capture.pixel_probe, kProbeUnknown);  // the probe had the call
    EXPECT_EQ(slot(0).capture_retries, 1);
    step();
    EXPECT_EQ(slot(0).state, kSlotCapture);  // captured; the composition takes the next call
    EXPECT_EQ(slot(0).image->capture_result, kCapturedSurface);
    step();
    ASSERT_EQ(slot(0).state, kSlotEncode);
    EXPECT_EQ(static_cast<uint8_t>(line(slot(0), 0)[kResultCodeColumn]), kCapturedSurface);
    EXPECT_EQ(line(slot(0), 4), "Image 40x32 S=1 after 1 failed attempt");
    EXPECT_EQ(picture_at(slot(0), 0, 0), test_picture(12, 8));
}

TEST_F(CaptureStepTest, FifthAttemptSuccessStillGives177WithABlackPicture) {
    minimize(true);
    prepare_local_slot(m(), host.record(), "0");
    for (int i = 0; i < 4; ++i) step();
    EXPECT_EQ(slot(0).capture_retries, 4);
    minimize(false);
    step();  // the reopened surface's probe
    step();
    step();
    ASSERT_EQ(slot(0).state, kSlotEncode);
    EXPECT_EQ(static_cast<uint8_t>(line(slot(0), 0)[kResultCodeColumn]), kCapturedSurface);
    EXPECT_EQ(line(slot(0), 4), "Image 40x32 S=1 after 4 failed attempts");
    for (int k = 0; k < 32; ++k) {
        for (int i = 0; i < 40; ++i) ASSERT_EQ(picture_at(slot(0), i, k), (Rgb{0, 0, 0}));
    }
}

// The surface is opened by the first capture that needs it, in a call of
// its own, and kept for the next screenshot.
TEST_F(CaptureStepTest, FirstCaptureOpensTheSurfaceOnceAndKeepsIt) {
    close_surface(m());
    const int opens = platform.display_opens(), closes = platform.display_closes();
    prepare_local_slot(m(), host.record(), "0");
    step();
    EXPECT_EQ(platform.display_opens(), opens + 1);
    EXPECT_EQ(slot(0).state, kSlotCapture);
    EXPECT_EQ(slot(0).image, nullptr);  // no attempt in the opening's call
    EXPECT_TRUE(host.printed_contains("display surface opened in"));
    for (int i = 0; i < 3; ++i) step();  // the probe, the capture, the composition
    ASSERT_EQ(slot(0).state, kSlotEncode);
    EXPECT_EQ(static_cast<uint8_t>(line(slot(0), 0)[kResultCodeColumn]), kCapturedSurface);
    settle();
    prepare_local_slot(m(), host.record(), "0");
    settle();
    EXPECT_EQ(platform.display_opens(), opens + 1);
    EXPECT_EQ(platform.display_closes(), closes);
}

// A surface that was read and then cannot be locked (lost with a display
// change) is closed and opened once more on the next call; one that never
// could be read is not opened again.
TEST_F(CaptureStepTest, LostSurfaceIsOpenedAgainOnce) {
    prepare_local_slot(m(), host.record(), "0");
    settle();
    const int opens = platform.display_opens();
    platform.set_lock_fails(true);
    prepare_local_slot(m(), host.record(), "0");
    ScreenshotSlot& shot = slot(0).state == kSlotCapture ? slot(0) : slot(1);
    step();
    EXPECT_EQ(shot.capture_retries, 1);
    EXPECT_EQ(platform.display_closes(), 1);
    step();
    EXPECT_EQ(platform.display_opens(), opens + 1);
    for (int i = 0; i < 6; ++i) step();  // the new surface fails too: kept
    EXPECT_EQ(platform.display_opens(), opens + 1);
    EXPECT_EQ(shot.capture_retries, 5);

    platform.set_lock_fails(false);
    settle();
    prepare_local_slot(m(), host.record(), "0");
    settle();
    EXPECT_EQ(platform.display_opens(), opens + 1);
}

// After a display change the new surface is read: the capture succeeds.
TEST_F(CaptureStepTest, CaptureAfterTheReopeningSucceeds) {
    prepare_local_slot(m(), host.record(), "0");
    settle();
    platform.set_lock_fails(true);
    prepare_local_slot(m(), host.record(), "0");
    ScreenshotSlot& shot = slot(0).state == kSlotCapture ? slot(0) : slot(1);
    step();
    platform.set_lock_fails(false);
    for (int i = 0; i < 4; ++i) step();  // the opening, the probe, the capture, the composition
    ASSERT_EQ(shot.state, kSlotEncode);
    EXPECT_EQ(static_cast<uint8_t>(line(shot, 0)[kResultCodeColumn]), kCapturedSurface);
    EXPECT_EQ(line(shot, 4), "Image 40x32 S=1 after 1 failed attempt");
}

// An opening that fails is not tried again: the attempts fail without a
// surface and the host's frame follows.
TEST_F(CaptureStepTest, FailedOpeningIsNotRepeated) {
    close_surface(m());
    platform.remove_surface();
    const int opens = platform.display_opens();
    host.frame_pixel = [](int, int, uint8_t rgb[3]) { rgb[0] = rgb[1] = rgb[2] = 7; };
    host.frame_width = 100;
    host.frame_height = 80;
    prepare_local_slot(m(), host.record(), "0");
    step();
    EXPECT_TRUE(host.printed_contains("display surface not opened in"));
    for (int i = 0; i < 6; ++i) step();
    ASSERT_EQ(slot(0).state, kSlotEncode);
    EXPECT_EQ(slot(0).capture_retries, 5);
    EXPECT_EQ(static_cast<uint8_t>(line(slot(0), 0)[kResultCodeColumn]), kCapturedHostFrame);
    EXPECT_EQ(platform.display_opens(), opens + 1);
}

// Through the hand-over the capture takes a few calls more, and the
// picture is the host's.
TEST_F(CaptureStepTest, HostFrameHandedOverShowsTheHostsPicture) {
    platform.clear_foreground();
    host.frame_pixel = [](int x, int y, uint8_t rgb[3]) {
        rgb[0] = uint8_t(x), rgb[1] = uint8_t(y), rgb[2] = 200;
    };
    host.frame_width = 100;
    host.frame_height = 80;
    host.handover_answers = {KX_FRAME_NOT_YET, KX_FRAME_NOT_YET, KX_FRAME_READY};
    prepare_local_slot(m(), host.record(), "0");
    for (int i = 0; i < 5; ++i) step();
    EXPECT_EQ(host.handover_calls.size(), 1u);
    for (int i = 0; i < 10 && slot(0).state == kSlotCapture; ++i) step();
    ASSERT_EQ(slot(0).state, kSlotEncode);
    EXPECT_EQ(host.handover_calls.size(), 3u);
    EXPECT_TRUE(host.reader_calls.empty());
    EXPECT_EQ(static_cast<uint8_t>(line(slot(0), 0)[kResultCodeColumn]), kCapturedHostFrame);
    EXPECT_EQ(picture_at(slot(0), 0, 0), (Rgb{30, 24, 200}));
    EXPECT_EQ(picture_at(slot(0), 39, 31), (Rgb{69, 55, 200}));
}

TEST_F(CaptureStepTest, HostFrameAfterFiveFailuresShowsTheHostsPicture) {
    platform.clear_foreground();
    host.frame_pixel = [](int x, int y, uint8_t rgb[3]) {
        rgb[0] = uint8_t(x), rgb[1] = uint8_t(y), rgb[2] = 200;
    };
    host.frame_width = 100;
    host.frame_height = 80;
    prepare_local_slot(m(), host.record(), "0");
    for (int i = 0; i < 4; ++i) step();
    EXPECT_TRUE(host.reader_calls.empty());
    step();
    step();
    ASSERT_EQ(slot(0).state, kSlotEncode);
    EXPECT_EQ(slot(0).capture_retries, 5);
    EXPECT_FALSE(slot(0).image->captured);
    EXPECT_EQ(static_cast<uint8_t>(line(slot(0), 0)[kResultCodeColumn]), kCapturedHostFrame);
    // The rectangle 40 x 32 in the middle of 100 x 80 starts at (30, 24).
    EXPECT_EQ(picture_at(slot(0), 0, 0), (Rgb{30, 24, 200}));
    EXPECT_EQ(picture_at(slot(0), 39, 31), (Rgb{69, 55, 200}));
}

TEST_F(CaptureStepTest, NothingToCaptureGives176WithAReason) {
    platform.clear_foreground();
    host.rec().host_capture = nullptr;
    prepare_local_slot(m(), host.record(), "0");
    for (int i = 0; i < 6; ++i) step();
    ASSERT_EQ(slot(0).state, kSlotEncode);
    EXPECT_EQ(static_cast<uint8_t>(line(slot(0), 0)[kResultCodeColumn]), kCaptureFailed);
    EXPECT_FALSE(line(slot(0), 4).empty());
    EXPECT_EQ(line(slot(0), 4).find("Image"), std::string::npos);
}

TEST_F(CaptureStepTest, ServerRequestMadeUnderOtherLinkNumbersIsDropped) {
    m().screenshots.sequence = 7;
    host.rec().link_numbers[2] = 1000;
    prepare_server_slot(m(), host.record(), 1, 42);
    EXPECT_EQ(std::string(slot(0).request), "1000 42 320 240 50 50 1");
    host.rec().link_numbers[2] = 994;  // (1000 ^ 994) / 10 is odd
    step();
    EXPECT_EQ(slot(0).state, kSlotFree);
    EXPECT_EQ(slot(0).sequence, 0u);
}

// A display that wants set-up steps before its locks, as the X11 one does
// for its shared image.
class PreparingDisplay : public FakePlatform {
public:
    bool display_prepare(int32_t width, int32_t height) override {
        prepared.push_back(DisplayArea{0, 0, width, height});
        if (steps_left == 0) return true;
        --steps_left;
        return false;
    }
    bool display_lock(const DisplayArea& wanted, DisplayView& view) override {
        locked.push_back(wanted);
        return FakePlatform::display_lock(wanted, view);
    }
    int steps_left = 3;
    std::vector<DisplayArea> prepared, locked;
};

class PreparedCaptureTest : public ScreenshotTest {
protected:
    PreparedCaptureTest() : ScreenshotTest(std::make_unique<PreparingDisplay>()) {}
    PreparingDisplay& display() { return static_cast<PreparingDisplay&>(platform); }
    void step() {
        platform.advance(120);
        run_screenshot_slots(m(), host.record(), platform.tick());
    }
};

TEST_F(PreparedCaptureTest, EachSetUpStepTakesAPassAndTheCaptureFollowsUnchanged) {
    m().settings.ss_options = ScreenshotOptions{40, 32, 50, 50, 1};
    screen(80, 60, 32, ForegroundWindow{0, 8, 4, 56, 44, kShowNormal});
    prepare_local_slot(m(), host.record(), "0");
    step();  // the probe
    ASSERT_NE(m().capture.pixel_probe, kProbeUnknown);
    const size_t probe_locks = display().locked.size();
    for (int i = 0; i < 3; ++i) {
        step();
        EXPECT_EQ(display().prepared.size(), size_t(i + 1));
    }
    EXPECT_EQ(display().locked.size(), probe_locks);  // no capture while the display sets up
    EXPECT_EQ(slot(0).image, nullptr);                // nor any of the image's memory
    for (int i = 0; i < 20 && slot(0).state == kSlotCapture; ++i) step();
    ASSERT_EQ(slot(0).state, kSlotEncode);
    ASSERT_EQ(display().locked.size(), probe_locks + 1);
    EXPECT_EQ(display().locked.back().width, 40);
    EXPECT_EQ(display().locked.back().height, 32);
    for (const DisplayArea& asked : display().prepared) {
        EXPECT_EQ(asked.width, 40);
        EXPECT_EQ(asked.height, 32);
    }
    EXPECT_EQ(slot(0).image->capture_result, kCapturedSurface);
    EXPECT_EQ(slot(0).capture_retries, 0);
}

TEST_F(PreparedCaptureTest, ServerRequestDrawnAtRandomIsPreparedForEveryDrawAndDrawsOnlyAtTheCapture) {
    // Position 0 and sample rate 3 are drawn at random, in that order.
    screen(1024, 768, 32, ForegroundWindow{0, 0, 0, 1024, 768, kShowNormal});
    m().screenshots.sequence = 7;
    host.rec().link_numbers[2] = 1000;
    const int32_t params[5] = {900, 700, 0, 0, 3};
    std::copy(params, params + 5, m().screenshots.params);
    prepare_server_slot(m(), host.record(), 1, 42);
    step();  // the probe
    Random15 before = m().random;
    for (int i = 0; i < 3; ++i) step();
    EXPECT_EQ(m().random.next(), Random15(before).next());  // nothing drawn while the display sets up
    for (int i = 0; i < 20 && display().locked.size() < 3; ++i) step();
    ASSERT_EQ(display().locked.size(), 3u);  // the probe's two and the capture's
    const DisplayArea first = display().prepared.front();
    for (const DisplayArea& asked : display().prepared) {
        EXPECT_EQ(asked.width, first.width);
        EXPECT_EQ(asked.height, first.height);
    }
    // The window holds every draw whole: the widest and the tallest of them.
    CaptureSize sizes[3];
    ASSERT_EQ(possible_capture_sizes(m(), slot(0), sizes), 3);
    int32_t widest = 0, tallest = 0;
    for (const CaptureSize& size : sizes) {
        widest = std::max(widest, size.width - size.width % size.sample_rate);
        tallest = std::max(tallest, size.height);
    }
    EXPECT_EQ(first.width, widest);
    EXPECT_EQ(first.height, tallest);
    EXPECT_LE(display().locked.back().width, first.width);
    EXPECT_LE(display().locked.back().height, first.height);
}

}  // namespace
}  // namespace kx::test
