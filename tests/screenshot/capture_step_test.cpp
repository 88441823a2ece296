// The capture step of a slot: retries, the host's frame as the fallback and
// the result code the overlay shows.
#include <string>

#include "screenshot/canvas.h"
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
    EXPECT_EQ(platform.display_opens(), opens + 1);  // closed and opened again
    minimize(false);
    step();
    EXPECT_NE(m().capture.pixel_probe, kProbeUnknown);  // the reopened surface's probe had the call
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

}  // namespace
}  // namespace kx::test
