// A started module over a scripted display: a surface of known pixels and a
// game window of the module's own process holding the focus.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "screenshot/capture.h"
#include "screenshot/slots.h"
#include "support/module_fixture.h"
#include "support/png_file.h"

namespace kx::test {

using Rgb = std::array<uint8_t, 3>;

// The picture on the scripted screen: every pixel differs from its
// neighbours in every channel.
inline Rgb test_picture(int x, int y) {
    return {uint8_t(x * 7 + y * 3), uint8_t(x * 5 + y * 11 + 40), uint8_t(x * 13 + y * 2 + 90)};
}

// A picture of large blocks, which compresses well.
inline Rgb block_picture(int x, int y) { return {uint8_t(x / 32 * 40), uint8_t(y / 32 * 50), 100}; }

// The colour an RGB value comes back as after a round trip through a surface
// of the given depth (an 8-bit surface holds palette index r).
inline Rgb through_depth(const Rgb& c, int bits) {
    switch (bits) {
        case 15: return {uint8_t(c[0] & 0xF8), uint8_t(c[1] & 0xF8), uint8_t(c[2] & 0xF8)};
        case 16: return {uint8_t(c[0] & 0xF8), uint8_t(c[1] & 0xFC), uint8_t(c[2] & 0xF8)};
        case 8: return {uint8_t(255 - c[0]), uint8_t(c[0] / 2), uint8_t(c[0] ^ 0x5A)};  // the palette below
        default: return c;
    }
}

// A surface of the given depth and pitch holding picture(x, y).
inline FakePlatform::Surface picture_surface(int width, int height, int bits, int extra_pitch,
                                             const std::function<Rgb(int, int)>& picture = test_picture) {
    const int bpp = (bits + 7) / 8;
    FakePlatform::Surface s = FakePlatform::make_surface(width, height, bits, width * bpp + extra_pitch);
    for (int i = 0; i < 256; ++i) s.palette[size_t(i)] = PaletteEntry{uint8_t(255 - i), uint8_t(i / 2), uint8_t(i ^ 0x5A), 0};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = picture(x, y);
            uint8_t* p = s.bytes.data() + size_t(y) * size_t(s.pitch) + size_t(x) * size_t(bpp);
            switch (bits) {
                case 8: p[0] = c[0]; break;
                case 15: {
                    const unsigned v = unsigned(c[0] >> 3) << 10 | unsigned(c[1] >> 3) << 5 | unsigned(c[2] >> 3);
                    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
                    break;
                }
                case 16: {
                    const unsigned v = unsigned(c[0] >> 3) << 11 | unsigned(c[1] >> 2) << 5 | unsigned(c[2] >> 3);
                    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
                    break;
                }
                case 24: p[0] = c[2], p[1] = c[1], p[2] = c[0]; break;
                case 32: p[0] = c[2], p[1] = c[1], p[2] = c[0], p[3] = 0xEE; break;
                default: break;
            }
        }
    }
    return s;
}

class ScreenshotTest : public ModuleTest {
protected:
    using ModuleTest::ModuleTest;

    void SetUp() override {
        start();
        m().host = host.record();
        host.printed.clear();
    }

    // A screen of the given size and depth with the game window at the given
    // rectangle, in front; the capture context opened on it.
    void screen(int width, int height, int bits, ForegroundWindow window, int extra_pitch = 0) {
        platform.set_surface(picture_surface(width, height, bits, extra_pitch));
        window.owner_process = m().process_id;
        platform.set_foreground(window);
        open_surface(m());
        load_palette(m());
        track_foreground(m(), m().process_id);
    }

    // Runs the scheduler a tick apart until no slot is capturing or encoding.
    void settle(int limit = 200) {
        for (int i = 0; i < limit; ++i) {
            bool busy = false;
            for (const ScreenshotSlot& slot : m().screenshots.slots) {
                busy = busy || slot.state == kSlotCapture || slot.state == kSlotEncode || slot.state == kSlotSave ||
                       (slot.state == kSlotDeliver && slot.request[0] == '\0');
            }
            if (!busy) return;
            platform.advance(120);
            run_screenshot_slots(m(), host.record(), platform.tick());
        }
        ADD_FAILURE() << "slots still busy";
    }

    ScreenshotSlot& slot(int i) { return m().screenshots.slots[i]; }
    std::vector<uint8_t> png_of(const ScreenshotSlot& s) {
        return std::vector<uint8_t>(s.image->work.begin(), s.image->work.begin() + s.image->file_size);
    }
};

}  // namespace kx::test
