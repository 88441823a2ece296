#include "screenshot/surface_capture.h"

#include <algorithm>
#include <cstring>

#include "screenshot/canvas.h"
#include "screenshot/capture.h"
#include "screenshot/capture_parameters.h"
#include "util/text.h"

namespace kx {

namespace {

// The bytes of one surface row that a lock holds: valid for the row's byte
// offsets first to end (end excluded); bytes points at offset first.
struct HeldRow {
    const uint8_t* bytes = nullptr;
    int64_t first = 0;
    int64_t end = 0;
};

HeldRow held_row(const DisplayView& view, int64_t row) {
    HeldRow held;
    if (view.pixels == nullptr || row < view.area.top || row >= int64_t(view.area.top) + view.area.height) return held;
    const int64_t bpp = display_bytes_per_pixel(view.bits_per_pixel);
    held.first = view.area.left * bpp;
    held.end = std::min<int64_t>((int64_t(view.area.left) + view.area.width) * bpp, view.row_length);
    held.bytes = view.pixels + (row - view.area.top) * int64_t(view.pitch);
    return held;
}

// Copies count bytes of a surface row from byte offset from; bytes the lock
// does not hold are left as they are (black).
void copy_row_bytes(const HeldRow& held, int64_t from, int64_t count, uint8_t* out) {
    const int64_t begin = std::max(from, held.first), end = std::min(from + count, held.end);
    if (held.bytes == nullptr || begin >= end) return;
    std::memcpy(out + (begin - from), held.bytes + (begin - held.first), size_t(end - begin));
}

void put_rgb(uint8_t*& out, uint8_t red, uint8_t green, uint8_t blue) {
    out[0] = red, out[1] = green, out[2] = blue;
    out += 3;
}

// One image row from a raw surface row in work (bit depths other than 32).
void convert_raw_row(const CaptureContext& c, int32_t bits, const uint8_t* raw, int32_t width, int32_t step,
                     uint8_t* out) {
    for (int32_t p = 0; p < width; p += step) {
        switch (bits) {
            case 8: {
                const PaletteEntry& e = c.palette[raw[p]];
                put_rgb(out, e.red, e.green, e.blue);
                break;
            }
            case 15: {
                const unsigned v = unsigned(raw[2 * p]) | unsigned(raw[2 * p + 1]) << 8;
                put_rgb(out, uint8_t(((v >> 10) & 31) << 3), uint8_t(((v >> 5) & 31) << 3), uint8_t((v & 31) << 3));
                break;
            }
            case 16: {
                const unsigned v = unsigned(raw[2 * p]) | unsigned(raw[2 * p + 1]) << 8;
                put_rgb(out, uint8_t((v >> 8) & 0xF8), uint8_t(((v >> 5) & 63) << 2), uint8_t((v & 31) << 3));
                break;
            }
            case 24: {
                const uint8_t* b = raw + 3 * p;
                put_rgb(out, b[2], b[1], b[0]);
                break;
            }
            default: out += 3; break;  // unknown layouts stay black
        }
    }
}

// One image row read straight from a 32-bit surface, byte_step apart.
void convert_direct_row(const HeldRow& held, int64_t start, int32_t width, int32_t step, int32_t byte_step,
                        uint8_t* out) {
    for (int32_t p = 0; p < width; p += step) {
        const int64_t at = start + int64_t(p) * byte_step;
        if (held.bytes != nullptr && at >= held.first && at + 3 <= held.end) {
            const uint8_t* b = held.bytes + (at - held.first);
            put_rgb(out, b[2], b[1], b[0]);
        } else {
            out += 3;
        }
    }
}

int32_t window_side(int32_t low, int32_t high) {
    return int32_t(std::clamp<int64_t>(int64_t(high) - low, 0, INT32_MAX));
}

// The part of a window of the given size that a W x H capture at sample rate
// S takes: W and H cut to the window, W to a multiple of S; and the surface
// columns its lock spans, which a wide byte step stretches past W pixels of
// 4 bytes.
struct WindowCut {
    int32_t width = 0;
    int32_t height = 0;
    int32_t columns = 0;
};

WindowCut cut_to_window(int32_t width, int32_t height, int32_t step, int32_t byte_step, int32_t window_width,
                        int32_t window_height) {
    WindowCut cut;
    cut.width = std::min(width, window_width);
    cut.width -= cut.width % step;
    cut.height = std::min(height, window_height);
    const int64_t columns = byte_step > 4 ? (int64_t(cut.width - 1) * byte_step + 4 + 3) / 4 : cut.width;
    cut.columns = int32_t(std::min<int64_t>(columns, INT32_MAX));
    return cut;
}

int32_t surface_byte_step(const Module& m) {
    return m.capture.pixel_probe == kProbePacked ? kProbePacked : m.settings.ss_bpp;
}

}  // namespace

uint8_t valid_sample_rate(int32_t sample_rate) {
    return sample_rate == 1 || sample_rate == 2 || sample_rate == 4 ? uint8_t(sample_rate) : 1;
}

DisplayArea surface_lock_size(const Module& m, int32_t width, int32_t height, int32_t sample_rate) {
    const CaptureContext& c = m.capture;
    if (!c.surface_open || !c.game_in_front || c.pixel_probe == kProbeUnknown || width < 1 || height < 1) return {};
    const WindowCut cut = cut_to_window(width, height, valid_sample_rate(sample_rate), surface_byte_step(m),
                                        window_side(c.placement.left, c.placement.right),
                                        window_side(c.placement.top, c.placement.bottom));
    if (cut.width < 1 || cut.height < 1) return {};
    return DisplayArea{0, 0, cut.columns, cut.height};
}

int capture_surface(Module& m, ScreenshotImage& image, int32_t width, int32_t height, int32_t x, int32_t y,
                    int32_t sample_rate, char* message) {
    CaptureContext& c = m.capture;
    c.surface_failed = false;
    if (!c.surface_open) {
        format_bounded(message, kCaptureMessageSize, "Screen capture: no display surface");
        return 0;
    }
    if (width < 1 || height < 1) {
        format_bounded(message, kCaptureMessageSize, "Screen capture: empty size %dx%d", int(width), int(height));
        return 0;
    }
    image.width = width;
    image.height = height;
    image.x_pos = x;
    image.y_pos = y;
    image.sample_rate = valid_sample_rate(sample_rate);
    const int32_t step = image.sample_rate;
    // Asked again now: the work pass's answer may be older than a window
    // that came in front since, and the surface would show that window.
    track_foreground(m, m.process_id);
    if (!c.game_in_front) {
        format_bounded(message, kCaptureMessageSize, "Screen capture: game window not in front");
        return 0;
    }
    const ForegroundWindow& window = c.placement;
    image.window_width = window_side(window.left, window.right);
    image.window_height = window_side(window.top, window.bottom);
    x = random_position(m, x);
    y = random_position(m, y);
    if (c.pixel_probe == kProbeUnknown) probe_pixel_layout(m);
    if (c.pixel_probe == kProbeUnknown) {
        c.surface_failed = c.surface_read;
        format_bounded(message, kCaptureMessageSize, "Screen capture: cannot probe the display surface");
        return 0;
    }
    const int32_t byte_step = surface_byte_step(m);

    // The rectangle inside the window; the surface is locked for it alone.
    const WindowCut cut = cut_to_window(width, height, step, byte_step, image.window_width, image.window_height);
    width = cut.width;
    height = cut.height;
    if (width < 1 || height < 1) {
        format_bounded(message, kCaptureMessageSize, "Screen capture: game window too small");
        return 0;
    }
    const int32_t offset_y = int32_t(int64_t(image.window_height - height) * y / 100);
    const int32_t offset_x = int32_t(int64_t(image.window_width - width) * x / 100);
    image.width = width;
    image.height = height;
    image.x_pos = offset_x;
    image.y_pos = offset_y;
    const int64_t left = int64_t(window.left) + offset_x, top = int64_t(window.top) + offset_y;
    const DisplayArea wanted{int32_t(std::clamp<int64_t>(left, INT32_MIN, INT32_MAX)),
                             int32_t(std::clamp<int64_t>(top, INT32_MIN, INT32_MAX)), cut.columns, height};

    const int32_t out_width = width / step;
    const uint64_t row_size = 1 + 3 * uint64_t(out_width);
    if (!reserve_rows(image.rows, rows_room(out_width, height / step)) ||
        !size_buffer(image.rows, uint64_t(height) * (3 * uint64_t(width) + 1), true)) {
        format_bounded(message, kCaptureMessageSize, "Screen capture: out of memory for %dx%d", int(width), int(height));
        return 0;
    }
    DisplayView view;
    if (!m.platform.display_lock(wanted, view)) {
        c.surface_failed = c.surface_read;
        format_bounded(message, kCaptureMessageSize, "Screen capture: cannot lock the display surface");
        return 0;
    }
    c.surface_read = true;
    image.pitch = view.pitch;
    image.bits_per_pixel = view.bits_per_pixel;
    const int32_t bits = view.bits_per_pixel;
    const int64_t bpp = display_bytes_per_pixel(bits);
    const int64_t start = left * bpp;

    if (bits == 32) {
        for (int32_t r = 0, k = 0; r < height; r += step, ++k) {
            convert_direct_row(held_row(view, top + r), start, width, step, byte_step,
                               image.rows.data() + k * row_size + 1);
        }
    } else {
        // Raw rows first, row r at r * W * 4, then converted from there.
        if (!size_buffer(image.work, (uint64_t(height) + 1) * uint64_t(width) * 4, true)) {
            m.platform.display_unlock(false);
            format_bounded(message, kCaptureMessageSize, "Screen capture: out of memory for %dx%d", int(width), int(height));
            return 0;
        }
        const int64_t raw_pitch = int64_t(width) * 4;
        for (int32_t r = 0; r < height && top + r < view.height; ++r) {
            copy_row_bytes(held_row(view, top + r), start, width * bpp, image.work.data() + r * raw_pitch);
        }
        for (int32_t r = 0, k = 0; r < height; r += step, ++k) {
            convert_raw_row(c, bits, image.work.data() + r * raw_pitch, width, step, image.rows.data() + k * row_size + 1);
        }
    }
    m.platform.display_unlock(false);
    image.captured = true;
    return 1;
}

}  // namespace kx
