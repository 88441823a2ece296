// The fake platform's display: a scripted surface in memory that locks point
// into, and a scripted foreground window.
#include <algorithm>

#include "platform/fake/fake_platform.h"

namespace kx {

FakePlatform::Surface FakePlatform::make_surface(int32_t width, int32_t height, int32_t bits_per_pixel,
                                                 int32_t pitch) {
    Surface s;
    s.width = width;
    s.height = height;
    s.bits_per_pixel = bits_per_pixel;
    const int32_t row = width * display_bytes_per_pixel(bits_per_pixel);
    s.pitch = std::max(pitch, row);
    s.bytes.assign(size_t(s.pitch) * size_t(std::max(height, 0)), 0);
    return s;
}

bool FakePlatform::display_open() {
    if (surface_open_) display_close();
    ++display_opens_;
    surface_open_ = has_surface_;
    return surface_open_;
}

void FakePlatform::display_close() {
    if (surface_open_) ++display_closes_;
    surface_open_ = false;
    locked_ = false;
}

bool FakePlatform::display_lock(const DisplayArea& wanted, DisplayView& view) {
    view = DisplayView{};
    if (!surface_open_ || lock_fails_ || locked_) return false;
    ++display_locks_;
    locked_ = true;
    view.width = surface_.width;
    view.height = surface_.height;
    view.bits_per_pixel = surface_.bits_per_pixel;
    view.row_length = surface_.width * display_bytes_per_pixel(surface_.bits_per_pixel);
    view.pitch = surface_.pitch;
    const int64_t left = std::clamp<int64_t>(wanted.left, 0, surface_.width);
    const int64_t top = std::clamp<int64_t>(wanted.top, 0, surface_.height);
    const int64_t right = std::clamp<int64_t>(int64_t(wanted.left) + wanted.width, left, surface_.width);
    const int64_t bottom = std::clamp<int64_t>(int64_t(wanted.top) + wanted.height, top, surface_.height);
    view.area = DisplayArea{int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
    view.pixels = surface_.bytes.data() + size_t(top) * size_t(surface_.pitch) +
                  size_t(left) * size_t(display_bytes_per_pixel(surface_.bits_per_pixel));
    return true;
}

void FakePlatform::display_unlock(bool) { locked_ = false; }

bool FakePlatform::display_palette(PaletteEntry (&entries)[256]) {
    if (!surface_open_ || !surface_.has_palette) return false;
    std::copy(surface_.palette.begin(), surface_.palette.end(), entries);
    return true;
}

void FakePlatform::display_draw_probe() {
    ++probe_draws_;
    if (!surface_open_ || surface_.height < 1) return;
    const int32_t bpp = display_bytes_per_pixel(surface_.bits_per_pixel);
    const uint8_t v = 0xF9;
    uint8_t pixel[4] = {v, v, v, 0};
    switch (surface_.bits_per_pixel) {
        case 8: pixel[0] = v; break;
        case 15: {
            const unsigned w = unsigned(v >> 3) << 10 | unsigned(v >> 3) << 5 | unsigned(v >> 3);
            pixel[0] = uint8_t(w), pixel[1] = uint8_t(w >> 8);
            break;
        }
        case 16: {
            const unsigned w = unsigned(v >> 3) << 11 | unsigned(v >> 2) << 5 | unsigned(v >> 3);
            pixel[0] = uint8_t(w), pixel[1] = uint8_t(w >> 8);
            break;
        }
        default: break;
    }
    // Pixels 0 and 1 of row 0; a packed 32-bit surface takes them 3 bytes apart.
    const int32_t step = surface_.bits_per_pixel == 32 && surface_.packed_pixels ? 3 : bpp;
    for (int32_t p = 0; p < 2; ++p) {
        for (int32_t b = 0; b < std::min(bpp, step); ++b) {
            const size_t at = size_t(p * step + b);
            if (at < size_t(surface_.pitch)) surface_.bytes[at] = pixel[b];
        }
    }
}

bool FakePlatform::foreground_window(ForegroundWindow& window) {
    if (!has_foreground_) return false;
    window = foreground_;
    return true;
}

}  // namespace kx
