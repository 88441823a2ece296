// The Win32 platform's display on the screen Wine draws on (the Xvfb that
// scripts/wine_run.sh or scripts/test_windows.sh provides): a window of known
// pixels, read back through the platform and captured into a PNG file.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/module.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/windows_headers.h"
#include "screenshot/capture.h"
#include "screenshot/slots.h"
#include "support/fake_host.h"
#include "support/png_file.h"

namespace kx::test {
namespace {

using Rgb = std::array<uint8_t, 3>;

Rgb window_picture(int x, int y) { return {uint8_t(x * 3), uint8_t(y * 5), uint8_t((x / 10 + y / 10) * 17)}; }

// A borderless window that paints window_picture, in front and focused. One
// window serves every test and lives until the process ends: hiding a window
// makes Wine wait seconds for a window manager, which Xvfb does not have.
class TestWindow {
public:
    static TestWindow& show(int left, int top, int width, int height) {
        static TestWindow window;
        window.place(left, top, width, height);
        return window;
    }

    bool shown() const { return shown_; }

    // The screen's pixel through GDI, as 0xRRGGBB.
    static uint32_t screen_pixel(int x, int y) {
        HDC screen = GetDC(nullptr);
        const COLORREF c = GetPixel(screen, x, y);
        ReleaseDC(nullptr, screen);
        return uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c);
    }

private:
    TestWindow() {
        WNDCLASSA window_class{};
        window_class.lpfnWndProc = procedure;
        window_class.hInstance = GetModuleHandleA(nullptr);
        window_class.lpszClassName = "kx_test_window";
        RegisterClassA(&window_class);
        window_ = CreateWindowExA(WS_EX_TOPMOST, "kx_test_window", "kx test", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  window_class.hInstance, this);
    }

    void place(int left, int top, int width, int height) {
        shown_ = false;
        if (window_ == nullptr) return;
        width_ = width;
        height_ = height;
        pixels_.assign(size_t(width) * size_t(height), 0);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) pixels_[size_t(y) * size_t(width) + size_t(x)] = packed(window_picture(x, y));
        }
        SetWindowPos(window_, HWND_TOPMOST, left, top, width, height, SWP_SHOWWINDOW);
        InvalidateRect(window_, nullptr, FALSE);
        SetForegroundWindow(window_);
        UpdateWindow(window_);
        shown_ = wait_until_on_screen(left, top);
    }

    static uint32_t packed(const Rgb& c) { return uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2]; }

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
        if (message == WM_NCCREATE) {
            SetWindowLongPtrA(window, GWLP_USERDATA,
                              LONG_PTR(reinterpret_cast<CREATESTRUCTA*>(l)->lpCreateParams));
        }
        auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (message == WM_PAINT && self != nullptr) {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof info.bmiHeader;
            info.bmiHeader.biWidth = self->width_;
            info.bmiHeader.biHeight = -self->height_;
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            info.bmiHeader.biCompression = BI_RGB;
            SetDIBitsToDevice(dc, 0, 0, DWORD(self->width_), DWORD(self->height_), 0, 0, 0, UINT(self->height_),
                              self->pixels_.data(), &info, DIB_RGB_COLORS);
            EndPaint(window, &paint);
            return 0;
        }
        return DefWindowProcA(window, message, w, l);
    }

    // The window reaches the screen when the display server has drawn it:
    // wait for its messages and for two of its pixels, a few seconds at most.
    bool wait_until_on_screen(int left, int top) const {
        const int far_x = width_ - 3, far_y = height_ - 2;
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < 5000) {
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
            if (screen_pixel(left + 1, top + 2) == packed(window_picture(1, 2)) &&
                screen_pixel(left + far_x, top + far_y) == packed(window_picture(far_x, far_y))) {
                return true;
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
        return false;
    }

    int width_ = 0;
    int height_ = 0;
    std::vector<uint32_t> pixels_;
    HWND window_ = nullptr;
    bool shown_ = false;
};

TEST(Win32Display, ForegroundWindowNamesItsOwnerAndPlace) {
    TestWindow& window = TestWindow::show(40, 30, 200, 100);
    ASSERT_TRUE(window.shown());
    ForegroundWindow w;
    ASSERT_TRUE(Win32Platform().foreground_window(w));
    EXPECT_EQ(w.owner_process, GetCurrentProcessId());
    EXPECT_EQ(w.left, 40);
    EXPECT_EQ(w.top, 30);
    EXPECT_EQ(w.right, 240);
    EXPECT_EQ(w.bottom, 130);
    EXPECT_EQ(w.show_state, kShowNormal);
}

// Through either path, and through the one the platform picks, a lock holds
// the window's pixels.
enum class Path { chosen, direct_draw, gdi };

class Win32DisplayLock : public ::testing::TestWithParam<Path> {
protected:
    bool open(Win32Display& display) {
        switch (GetParam()) {
            case Path::direct_draw: return display.open_direct_draw();
            case Path::gdi: return display.open_gdi();
            default: break;
        }
        const bool opened = display.open();
        RecordProperty("display_source", display.source() == Win32Display::Source::gdi ? "GDI" : "DirectDraw");
        return opened;
    }
};

TEST_P(Win32DisplayLock, HoldsTheWindowsPixels) {
    TestWindow& window = TestWindow::show(60, 50, 120, 80);
    ASSERT_TRUE(window.shown());
    Win32Display display;
    ASSERT_TRUE(open(display));
    DisplayView view;
    ASSERT_TRUE(display.lock(DisplayArea{60, 50, 120, 80}, view));
    EXPECT_EQ(view.width, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(view.height, GetSystemMetrics(SM_CYSCREEN));
    ASSERT_EQ(view.bits_per_pixel, 32);
    EXPECT_EQ(view.area.left, 60);
    EXPECT_EQ(view.area.width, 120);
    for (int y = 0; y < 80; y += 7) {
        for (int x = 0; x < 120; x += 5) {
            const uint8_t* p = view.pixels + size_t(y) * size_t(view.pitch) + size_t(x) * 4;
            ASSERT_EQ((Rgb{p[2], p[1], p[0]}), window_picture(x, y)) << x << "," << y;
        }
    }
    EXPECT_FALSE(display.lock(DisplayArea{0, 0, 1, 1}, view)) << "one lock at a time";
    display.unlock(false);
    // Outside the screen nothing is held, but the depth is known.
    ASSERT_TRUE(display.lock(DisplayArea{-50, -50, 20, 20}, view));
    EXPECT_EQ(view.area.width, 0);
    EXPECT_EQ(view.pixels, nullptr);
    EXPECT_EQ(view.bits_per_pixel, 32);
    display.unlock(false);
    display.close();
    EXPECT_FALSE(display.lock(DisplayArea{0, 0, 1, 1}, view));
}

// Bytes written through a lock reach the screen when the lock ends with
// write_back: the probe relies on it.
TEST_P(Win32DisplayLock, WritesThroughALockReachTheScreen) {
    TestWindow& window = TestWindow::show(0, 0, 64, 32);
    ASSERT_TRUE(window.shown());
    Win32Display display;
    ASSERT_TRUE(open(display));
    const uint32_t before = TestWindow::screen_pixel(5, 0);
    DisplayView view;
    ASSERT_TRUE(display.lock(DisplayArea{5, 0, 1, 1}, view));
    ASSERT_NE(view.pixels, nullptr);
    const uint8_t saved[3] = {view.pixels[0], view.pixels[1], view.pixels[2]};
    view.pixels[0] = 0x11, view.pixels[1] = 0x22, view.pixels[2] = 0x33;
    display.unlock(true);
    EXPECT_EQ(TestWindow::screen_pixel(5, 0), 0x332211u);
    ASSERT_TRUE(display.lock(DisplayArea{5, 0, 1, 1}, view));
    std::memcpy(view.pixels, saved, 3);
    display.unlock(true);
    EXPECT_EQ(TestWindow::screen_pixel(5, 0), before);
}

INSTANTIATE_TEST_SUITE_P(Paths, Win32DisplayLock, ::testing::Values(Path::chosen, Path::direct_draw, Path::gdi),
                         [](const ::testing::TestParamInfo<Path>& info) {
                             return std::string(info.param == Path::gdi           ? "GDI"
                                                : info.param == Path::direct_draw ? "DirectDraw"
                                                                                  : "Chosen");
                         });

// DirectDraw 7 itself: the primary surface opens and locks with the screen's
// size, pitch and bit depth (under Wine it reads black, which is why the
// platform checks before it trusts it).
TEST(Win32Display, DirectDrawLocksThePrimarySurface) {
    Win32Display display;
    ASSERT_TRUE(display.open_direct_draw());
    EXPECT_EQ(display.source(), Win32Display::Source::direct_draw);
    DisplayView view;
    ASSERT_TRUE(display.lock(DisplayArea{0, 0, 16, 2}, view));
    EXPECT_EQ(view.width, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(view.height, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_EQ(view.bits_per_pixel, 32);
    EXPECT_GE(view.pitch, view.width * 4);
    EXPECT_EQ(view.row_length, view.width * 4);
    EXPECT_NE(view.pixels, nullptr);
    display.unlock(false);
    PaletteEntry palette[256];
    EXPECT_FALSE(display.palette(palette)) << "a 32-bit screen has no palette";
    display.close();
}

TEST(Win32Display, ProbeFindsFourBytePixelsAndLeavesTheScreenAsItWas) {
    TestWindow& window = TestWindow::show(0, 0, 64, 32);
    ASSERT_TRUE(window.shown());
    Win32Platform platform;
    Module m(platform);
    open_surface(m);
    ASSERT_TRUE(m.capture.surface_open);
    uint32_t before[4];
    for (int x = 0; x < 4; ++x) before[x] = TestWindow::screen_pixel(x, 0);
    probe_pixel_layout(m);
    EXPECT_EQ(m.capture.pixel_probe, kProbeNotPacked);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(TestWindow::screen_pixel(x, 0), before[x]) << x;
}

TEST(Win32Display, FocusedWindowOfKnownPixelsIsCapturedIntoThePng) {
    TestWindow& window = TestWindow::show(50, 40, 300, 200);
    ASSERT_TRUE(window.shown());
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("kx_w32_" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(home / "scrnshot");

    Win32Platform platform;
    Module m(platform);
    FakeHost host;
    m.host = host.record();
    std::snprintf(m.home_directory, sizeof m.home_directory, "%s\\", home.string().c_str());
    m.process_id = GetCurrentProcessId();
    m.settings.ss_options = ScreenshotOptions{200, 152, 50, 50, 1};
    open_surface(m);
    load_palette(m);
    prepare_local_slot(m, host.record(), "0");
    uint32_t now = 1000;
    for (int i = 0; i < 100 && m.screenshots.slots[0].state != kSlotFinished; ++i) {
        run_screenshot_slots(m, host.record(), now += 100);
    }
    ASSERT_EQ(m.screenshots.slots[0].state, kSlotFinished);
    EXPECT_EQ(m.screenshots.slots[0].capture_retries, 0);

    std::filesystem::path saved;
    for (const auto& entry : std::filesystem::directory_iterator(home / "scrnshot")) {
        if (entry.path().extension() == ".png") saved = entry.path();
    }
    ASSERT_FALSE(saved.empty());
    const DecodedPng png = decode_png(read_file(saved.string()));
    ASSERT_TRUE(png.ok) << png.error;
    // The saved screenshot's slot keeps nothing: the picture sits at the top
    // margin, centred between the side margins that the overlay may widen.
    EXPECT_EQ(m.screenshots.slots[0].image, nullptr);
    ASSERT_GE(png.width, 200u + 2 * kCanvasMargin);
    const int margin_left = int(png.width - 200) / 2, margin_top = kCanvasMargin;
    // 200 x 152 in the middle of the 300 x 200 window starts 50 right and 24 down.
    for (int k = 0; k < 152; ++k) {
        for (int i = 0; i < 200; ++i) {
            const uint8_t* p = png.pixel(uint32_t(margin_left + i), uint32_t(margin_top + k));
            ASSERT_EQ((Rgb{p[0], p[1], p[2]}), window_picture(50 + i, 24 + k)) << i << "," << k;
        }
    }
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace kx::test
