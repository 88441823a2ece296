// The posix platform's display on a real X server: run by the ctest entry
// x11_screenshots_under_xvfb (scripts/with_xvfb.sh), skipped without a display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "host/module.h"
#include "platform/posix/posix_platform.h"
#include "screenshot/capture.h"
#include "screenshot/slots.h"
#include "support/fake_host.h"
#include "support/png_file.h"
#include "support/x11_window.h"

namespace kx::test {
namespace {

using Rgb = std::array<uint8_t, 3>;

// Gives each position a colour that can be computed again for comparison. The casts wrap at 256,
// so red starts over after x = 85, and the blue steps in tiles of ten pixels help to tell the
// repeats apart. At (50, 24) the colour is 150, 120 and (5 + 2) * 17 = 119.
Rgb window_picture(int x, int y) { return {uint8_t(x * 3), uint8_t(y * 5), uint8_t((x / 10 + y / 10) * 17)}; }

// Skips without a display or libX11; a display that is there but unusable fails.
#define SKIP_WITHOUT_DISPLAY(window)                                                              \
    if (!(window).error().empty()) {                                                              \
        if (std::getenv("DISPLAY") != nullptr && (window).error() != "no DISPLAY" &&              \
            (window).error() != "built without libX11") {                                         \
            FAIL() << (window).error();                                                           \
        }                                                                                         \
        GTEST_SKIP() << (window).error() << ": run through scripts/with_xvfb.sh (ctest does)";  \
    }

TEST(X11Display, ForegroundWindowNamesItsOwnerAndPlace) {
    X11TestWindow window(40, 30, 200, 100, window_picture, uint32_t(getpid()));
    SKIP_WITHOUT_DISPLAY(window);
    PosixPlatform platform;
    ForegroundWindow w;
    ASSERT_TRUE(platform.foreground_window(w));
    EXPECT_EQ(w.owner_process, uint32_t(getpid()));
    // Right and bottom lie just past the window: 40 + 200 = 240 and 30 + 100 = 130.
    EXPECT_EQ(w.left, 40);
    EXPECT_EQ(w.top, 30);
    EXPECT_EQ(w.right, 240);
    EXPECT_EQ(w.bottom, 130);
    EXPECT_EQ(w.show_state, kShowNormal);
}

// The owner of a focus that stays is kept between asks; a focus that moves
// to another window is named anew, owner and place.
TEST(X11Display, TheForegroundFollowsTheFocusToAnotherWindow) {
    // One platform serves both windows, so whatever it keeps about the first is still there when
    // the focus moves to the second.
    PosixPlatform platform;
    {
        // The block ends this window's life before the second one is created.
        X11TestWindow first(40, 30, 200, 100, window_picture, uint32_t(getpid()));
        SKIP_WITHOUT_DISPLAY(first);
        ForegroundWindow w;
        for (int ask = 0; ask < 2; ++ask) {
            ASSERT_TRUE(platform.foreground_window(w));
            EXPECT_EQ(w.owner_process, uint32_t(getpid()));
            EXPECT_EQ(w.left, 40);
        }
    }
    // The next number differs from this process's id, so an owner kept from the first window would
    // show. No process with that id has to exist. The edges follow from the size: 10 + 50 = 60 and
    // 20 + 60 = 80.
    X11TestWindow second(10, 20, 50, 60, window_picture, uint32_t(getpid()) + 1);
    ForegroundWindow w;
    ASSERT_TRUE(platform.foreground_window(w));
    EXPECT_EQ(w.owner_process, uint32_t(getpid()) + 1);
    EXPECT_EQ(w.left, 10);
    EXPECT_EQ(w.top, 20);
    EXPECT_EQ(w.right, 60);
    EXPECT_EQ(w.bottom, 80);
}

TEST(X11Display, ProbeFindsFourBytePixelsAndLeavesTheScreenAsItWas) {
    X11TestWindow window(0, 0, 64, 32, window_picture, uint32_t(getpid()));
    SKIP_WITHOUT_DISPLAY(window);
    PosixPlatform platform;
    Module m(platform);
    open_surface(m);
    ASSERT_TRUE(m.capture.surface_open);
    // The first four pixels of the top row are read through the test window, not through the
    // module, so the check does not depend on the code it judges. Their red values are 0, 3, 6 and
    // 9, so a shifted or swapped pixel would be noticed too.
    uint32_t before[4];
    for (int x = 0; x < 4; ++x) before[x] = window.screen_pixel(x, 0);
    probe_pixel_layout(m);
    EXPECT_EQ(m.capture.pixel_probe, kProbeNotPacked);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(window.screen_pixel(x, 0), before[x]) << x;
}

TEST(X11Display, SetUpEndsInAFewStepsAndLocksOfEverySizeReadTheScreenAfterIt) {
    X11TestWindow window(0, 0, 240, 120, window_picture, uint32_t(getpid()));
    SKIP_WITHOUT_DISPLAY(window);
    PosixPlatform platform;
    ASSERT_TRUE(platform.display_open());
    // Counts the calls that answered "not ready yet"; the call that returns true is not counted.
    // More than zero means that the first call did not finish the work, and reaching ten means
    // that it never became ready.
    int steps = 0;
    while (steps < 10 && !platform.display_prepare(200, 100)) ++steps;
    EXPECT_GT(steps, 0);
    EXPECT_LT(steps, 10);
    EXPECT_TRUE(platform.display_prepare(160, 80));  // a smaller area needs nothing more
    // Smaller than prepared, as prepared, then larger.
    const DisplayArea areas[] = {{10, 5, 150, 70}, {0, 0, 200, 100}, {3, 2, 230, 110}};
    for (const DisplayArea& area : areas) {
        SCOPED_TRACE(testing::Message() << area.width << "x" << area.height);
        DisplayView view;
        ASSERT_TRUE(platform.display_lock(area, view));
        ASSERT_EQ(view.bits_per_pixel, 32);
        ASSERT_EQ(view.area.width, area.width);
        ASSERT_EQ(view.area.height, area.height);
        for (int y = 0; y < area.height; ++y) {
            for (int x = 0; x < area.width; ++x) {
                // Rows are pitch bytes apart, which need not be width * 4, so the row offset must
                // not be worked out from the width.
                const uint8_t* p = view.pixels + size_t(y) * size_t(view.pitch) + size_t(x) * 4;
                // The bytes in memory run blue, green, red and are turned round for the
                // comparison. The window sits at the screen's origin, so screen and window
                // coordinates agree, and the largest area ends at 233 x 112, still inside 240 x
                // 120.
                ASSERT_EQ((Rgb{p[2], p[1], p[0]}), window_picture(area.left + x, area.top + y)) << x << "," << y;
            }
        }
        // Each lock is given back before the next area is locked.
        platform.display_unlock(false);
    }
    EXPECT_TRUE(platform.display_prepare(200, 100));  // the larger lock's own segment holds it
}

TEST(X11Display, FocusedWindowOfKnownPixelsIsCapturedIntoThePng) {
    X11TestWindow window(50, 40, 300, 200, window_picture, uint32_t(getpid()));
    SKIP_WITHOUT_DISPLAY(window);
    // The process id in the name keeps the directories of concurrent runs apart.
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("kx_x11_" + std::to_string(getpid()));
    std::filesystem::create_directories(home / "scrnshot");

    PosixPlatform platform;
    Module m(platform);
    FakeHost host;
    m.host = host.record();
    // The home directory is stored with a slash at its end.
    std::snprintf(m.home_directory, sizeof m.home_directory, "%s/", home.c_str());
    m.process_id = uint32_t(getpid());
    // The first two numbers are the size of the picture. Centred in the window it leaves (300 -
    // 200) / 2 = 50 columns at each side and (200 - 152) / 2 = 24 rows above and below.
    m.settings.ss_options = ScreenshotOptions{200, 152, 50, 50, 1};
    open_surface(m);
    load_palette(m);
    prepare_local_slot(m, host.record(), "0");
    uint32_t now = 1000;
    // The work is spread over many calls, so the slots are driven with a made-up clock that
    // advances by 100 a turn, from 1100 to 11000 at the latest. The bound turns a slot that never
    // finishes into a failure instead of a hang.
    for (int i = 0; i < 100 && m.screenshots.slots[0].state != kSlotFinished; ++i) {
        run_screenshot_slots(m, host.record(), now += 100);
    }
    ASSERT_EQ(m.screenshots.slots[0].state, kSlotFinished);
    // Shows that the picture came from the first attempt, not from a later one that happened to
    // work.
    EXPECT_EQ(m.screenshots.slots[0].capture_retries, 0);

    // The name of the file is left to the module, so the picture is found by its extension.
    std::filesystem::path saved;
    for (const auto& entry : std::filesystem::directory_iterator(home / "scrnshot")) {
        if (entry.path().extension() == ".png") saved = entry.path();
    }
    ASSERT_FALSE(saved.empty());
    const DecodedPng png = decode_png(read_file(saved));
    ASSERT_TRUE(png.ok) << png.error;
    // The saved screenshot's slot keeps nothing: the picture sits at the top
    // margin, centred between the side margins that the overlay may widen.
    EXPECT_EQ(m.screenshots.slots[0].image, nullptr);
    // The width may exceed this minimum, so the left margin is taken from the decoded width, while
    // the top margin is fixed.
    ASSERT_GE(png.width, 200u + 2 * kCanvasMargin);
    const int margin_left = int(png.width - 200) / 2, margin_top = kCanvasMargin;
    // 200 x 152 in the middle of the 300 x 200 window starts 50 right and 24 down.
    for (int k = 0; k < 152; ++k) {
        for (int i = 0; i < 200; ++i) {
            const uint8_t* p = png.pixel(uint32_t(margin_left + i), uint32_t(margin_top + k));
            // A decoded pixel runs red, green, blue, unlike the screen's memory. The expected
            // colour uses positions within the window, so the window's place at (50, 40) on the
            // screen plays no part.
            ASSERT_EQ((Rgb{p[0], p[1], p[2]}), window_picture(50 + i, 24 + k)) << i << "," << k;
        }
    }
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace kx::test
