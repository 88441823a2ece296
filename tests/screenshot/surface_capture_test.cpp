/*
 * Draws a known picture on a fake screen, captures a rectangle of the game's window from it and
 * compares single pixels and the reported geometry with values worked out by hand. A test first
 * calls screen() to set the surface and the foreground window, then capture(), which fills the
 * shared image and message, and then at(), which reads the image's packed rows. Expected colours
 * come from test_picture() at the matching screen position, passed through through_depth() where
 * the surface has fewer colour bits.
 */
#include "screenshot/surface_capture.h"

#include "screenshot/capture.h"
#include "screenshot_fixture.h"

namespace kx::test {
namespace {

class SurfaceCaptureTest : public ScreenshotTest {
protected:
    // Pixel i of image row k.
    Rgb at(int k, int i) {
        // A row is one filter byte plus three bytes a pixel, and width counts screen pixels before
        // sampling. A width of 40 at sample rate 2 gives 1 + 3 * 20 = 61 bytes. Nothing checks k
        // and i, so stay inside the captured size.
        const size_t row = 1 + 3 * size_t(image.width / image.sample_rate);
        const uint8_t* p = image.rows.data() + size_t(k) * row + 1 + 3 * size_t(i);
        return {p[0], p[1], p[2]};
    }
    int capture(int w, int h, int x, int y, int s) {
        // Emptied first, so that text found afterwards belongs to this capture and not to an
        // earlier one.
        message[0] = '\0';
        return capture_surface(m(), image, w, h, x, y, s, message);
    }
    ScreenshotImage image;
    char message[kCaptureMessageSize] = {};
};

TEST_F(SurfaceCaptureTest, EveryBitDepthConvertsToTheRightRgb) {
    for (int bits : {8, 15, 16, 24, 32}) {
        // The extra pitch puts bytes between the end of one surface line and the start of the
        // next, so a copy that took the line length for width times pixel size would drift further
        // with each row.
        for (int extra_pitch : {0, 6}) {
            for (int s : {1, 2}) {
                SCOPED_TRACE(testing::Message() << bits << " bits, pitch +" << extra_pitch << ", S=" << s);
                // Window 48 x 40 at (8, 4); 40 x 32 in its middle starts at (12, 8).
                screen(80, 60, bits, ForegroundWindow{0, 8, 4, 56, 44, kShowNormal}, extra_pitch);
                ASSERT_EQ(capture(40, 32, 50, 50, s), 1) << message;
                EXPECT_EQ(image.bits_per_pixel, bits);
                EXPECT_EQ(image.x_pos, 4);
                EXPECT_EQ(image.y_pos, 4);
                for (int k = 0; k < 32 / s; ++k) {
                    for (int i = 0; i < 40 / s; ++i) {
                        // Sampling takes every s-th screen pixel in both directions: with s = 2,
                        // image pixel (k 3, i 5) is screen pixel (12 + 10, 8 + 6) = (22, 14).
                        ASSERT_EQ(at(k, i), through_depth(test_picture(12 + i * s, 8 + k * s), bits)) << k << "," << i;
                    }
                }
                EXPECT_EQ(image.rows[0], 0);  // filter byte
            }
        }
    }
}

TEST_F(SurfaceCaptureTest, RectangleSitsInTheWindowsNormalPosition) {
    screen(1024, 768, 32, ForegroundWindow{0, 100, 50, 900, 650, kShowMaximized});
    ASSERT_EQ(capture(640, 480, 50, 50, 1), 1) << message;
    // The spare room is split by percentage: (800 - 640) * 50 / 100 = 80 across and (600 - 480) *
    // 50 / 100 = 60 down. Positions are relative to the window, so on the screen the rectangle
    // starts at (180, 110).
    EXPECT_EQ(image.x_pos, 80);
    EXPECT_EQ(image.y_pos, 60);
    EXPECT_EQ(image.window_width, 800);
    EXPECT_EQ(image.window_height, 600);
    EXPECT_EQ(at(0, 0), test_picture(180, 110));
    EXPECT_EQ(at(479, 639), test_picture(180 + 639, 110 + 479));
}

TEST_F(SurfaceCaptureTest, SizeIsCutToTheWindowAndToMultiplesOfTheSampleRate) {
    screen(200, 100, 32, ForegroundWindow{0, 0, 0, 63, 30, kShowNormal});
    ASSERT_EQ(capture(640, 480, 50, 50, 4), 1) << message;
    // The width is first cut to the window's 63, then down to the multiple of 4 below it. The
    // height is only cut to the window: 30 stays 30.
    EXPECT_EQ(image.width, 60);
    EXPECT_EQ(image.height, 30);
    EXPECT_EQ(image.x_pos, 1);  // (63 - 60) * 50 / 100
    // A sample rate of 3 is read as 1.
    ASSERT_EQ(capture(40, 20, 50, 50, 3), 1);
    EXPECT_EQ(image.sample_rate, 1);
}

TEST_F(SurfaceCaptureTest, ByteStepOfThirtyTwoBitSurfaces) {
    screen(64, 32, 32, ForegroundWindow{0, 0, 0, 64, 32, kShowNormal});
    EXPECT_EQ(m().capture.pixel_probe, 0);
    // At 1 percent the offsets come to 48 * 1 / 100 = 0 and 28 * 1 / 100 = 0, so image and screen
    // coordinates are the same here. This first capture also runs the probe, which until now had
    // no result.
    ASSERT_EQ(capture(16, 4, 1, 1, 1), 1);
    EXPECT_EQ(m().capture.pixel_probe, kProbeNotPacked);
    EXPECT_EQ(platform.probe_draws(), 1);
    EXPECT_EQ(at(0, 5), test_picture(5, 0));  // KX_SSBPP 4: every pixel

    // KX_SSBPP 3 reads the bytes as if pixels were packed: pixel 1 is bytes 3..5.
    m().settings.ss_bpp = 3;
    ASSERT_EQ(capture(16, 4, 1, 1, 1), 1);
    const Rgb p0 = test_picture(0, 0), p1 = test_picture(1, 0);
    // Bytes 3..5 are the fourth byte of pixel 0, then blue and green of pixel 1. Read as blue,
    // green, red they give red = p1[1], green = p1[2] and blue = 0xEE. Pixel 0 comes out the same
    // with either step.
    EXPECT_EQ(at(0, 1), (Rgb{p1[1], p1[2], 0xEE}));
    EXPECT_EQ(at(0, 0), p0);

    // A surface the probe finds packed is read 3 bytes apart whatever the setting.
    m().settings.ss_bpp = 4;
    FakePlatform::Surface packed = picture_surface(64, 32, 32, 0);
    packed.packed_pixels = true;
    platform.set_surface(packed);
    // The new surface must be opened and the foreground looked up again before capturing; the
    // earlier "not packed" result must not carry over to it.
    open_surface(m());
    track_foreground(m(), m().process_id);
    ASSERT_EQ(capture(16, 4, 1, 1, 1), 1);
    EXPECT_EQ(m().capture.pixel_probe, kProbePacked);
    EXPECT_EQ(at(0, 1), (Rgb{p1[1], p1[2], 0xEE}));
}

TEST_F(SurfaceCaptureTest, ProbePutsBackTheBytesItChanged) {
    screen(64, 8, 32, ForegroundWindow{0, 0, 0, 64, 8, kShowNormal});
    const std::vector<uint8_t> before = platform.surface().bytes;
    probe_pixel_layout(m());
    EXPECT_EQ(m().capture.pixel_probe, kProbeNotPacked);
    EXPECT_EQ(platform.surface().bytes, before);
}

TEST_F(SurfaceCaptureTest, PartsOutsideTheSurfaceReadBlack) {
    // The window hangs over the right and bottom edges of an 80 x 60 screen.
    for (int bits : {16, 32}) {
        screen(80, 60, bits, ForegroundWindow{0, 60, 40, 108, 80, kShowNormal});
        ASSERT_EQ(capture(40, 32, 50, 50, 1), 1) << message;
        // The rectangle starts at (64, 44).
        EXPECT_EQ(at(0, 15), through_depth(test_picture(79, 44), bits));
        EXPECT_EQ(at(0, 16), (Rgb{0, 0, 0}));
        EXPECT_EQ(at(15, 0), through_depth(test_picture(64, 59), bits));
        EXPECT_EQ(at(16, 0), (Rgb{0, 0, 0}));
    }
}

TEST_F(SurfaceCaptureTest, FailuresLeaveAReason) {
    ScreenshotImage fresh;
    EXPECT_EQ(capture_surface(m(), fresh, 40, 30, 50, 50, 1, message), 0);  // nothing opened yet
    EXPECT_NE(message[0], '\0');

    screen(80, 60, 32, ForegroundWindow{0, 0, 0, 80, 60, kShowMinimized});
    EXPECT_FALSE(m().capture.game_in_front);
    EXPECT_EQ(capture(40, 32, 50, 50, 1), 0);
    EXPECT_NE(std::string(message).find("not in front"), std::string::npos);

    platform.set_foreground(ForegroundWindow{m().process_id + 1, 0, 0, 80, 60, kShowNormal});
    track_foreground(m(), m().process_id);
    EXPECT_FALSE(m().capture.game_in_front);

    // Another window came in front after the work pass looked: the capture
    // asks again rather than read that window off the screen.
    screen(80, 60, 32, ForegroundWindow{0, 0, 0, 80, 60, kShowNormal});
    // Makes sure the recorded state still says the game is in front, so the refusal below can only
    // come from asking again.
    ASSERT_TRUE(m().capture.game_in_front);
    platform.set_foreground(ForegroundWindow{m().process_id + 1, 0, 0, 80, 60, kShowNormal});
    EXPECT_EQ(capture(40, 32, 50, 50, 1), 0);
    EXPECT_NE(std::string(message).find("not in front"), std::string::npos) << message;

    screen(80, 60, 32, ForegroundWindow{0, 0, 0, 80, 60, kShowNormal});
    EXPECT_EQ(capture(0, 32, 50, 50, 1), 0);
    EXPECT_NE(message[0], '\0');
    platform.set_lock_fails(true);
    // With the pixel layout given as known, the refusal comes from the lock for the copy and not
    // from probing.
    m().capture.pixel_probe = kProbeNotPacked;
    EXPECT_EQ(capture(40, 32, 50, 50, 1), 0);
    EXPECT_NE(std::string(message).find("lock"), std::string::npos);
    // A failed capture must not leave the display locked.
    EXPECT_FALSE(platform.display_locked());
}

}  // namespace
}  // namespace kx::test
