#include "screenshot/canvas.h"

#include <algorithm>
#include <cstring>

#include "host/console.h"
#include "screenshot/fonts.h"
#include "screenshot/overlay.h"
#include "host/step_timer.h"

namespace kx {

namespace {

constexpr int kTextTop = 8;        // rows below the picture to the baseline of line 0
constexpr int kTextMinWidth = 30;  // canvas pixels beside the longest line

void paint_mask(const uint8_t* mask, int rows, uint8_t* row, size_t row_bytes, int x) {
    for (int r = 0; r < rows; ++r) {
        uint8_t* pixel = row + size_t(r) * row_bytes + 1 + 3 * size_t(x);
        for (int c = 0; c < kGlyphWidth; ++c, pixel += 3) {
            const uint8_t v = mask[r * kGlyphWidth + c];
            pixel[0] = pixel[1] = pixel[2] = v;
        }
    }
}

void grey_pixel(uint8_t* row, int32_t x) {
    uint8_t* p = row + 1 + 3 * size_t(x);
    p[0] = p[1] = p[2] = kFrameGrey;
}

}  // namespace

void draw_glyph(int character, int x, uint8_t* row, size_t row_bytes) {
    const int c = character & 0xFF;
    if (const uint8_t* mask = glyph_mask(c)) {
        paint_mask(mask, kGlyphHeight, row, row_bytes, x);
        return;
    }
    paint_mask(hex_glyph_mask(c / 16), kHexGlyphHeight, row, row_bytes, x);
    paint_mask(hex_glyph_mask(c % 16), kHexGlyphHeight, row + (kHexGlyphHeight + 1) * row_bytes, row_bytes, x);
}

uint64_t canvas_bytes(int32_t image_width, int32_t image_height) {
    const uint64_t cw = 2 * uint64_t(kCanvasMargin) + uint64_t(std::max(image_width, 1));
    const uint64_t ch = 2 * uint64_t(kCanvasMargin) + kTextAreaHeight + uint64_t(std::max(image_height, 1));
    return ch * (3 * cw + 1);
}

uint64_t rows_room(int32_t image_width, int32_t image_height) {
    const uint64_t canvas = canvas_bytes(image_width, image_height);
    return canvas + canvas / 4;
}

namespace {

// The picture's rows moved from where the capture left them (rows of a
// filter byte and its pixels, from the start) to their place on the canvas,
// the last one first: each lands beyond its own start, so no row is
// overwritten before it moves. Everything else becomes black.
void frame_in_place(ScreenshotImage& image, uint64_t row_bytes, uint64_t rows, bool show) {
    const size_t image_row = 1 + 3 * size_t(image.image_width);
    const size_t held = image.rows.size();
    image.rows.resize(size_t(rows * row_bytes));  // within the capacity: nothing moves
    uint8_t* canvas = image.rows.data();
    if (!show || held < image_row * size_t(image.image_height)) {
        std::memset(canvas, 0, image.rows.size());
        return;
    }
    const size_t left = 1 + 3 * size_t(image.margin_left), width = 3 * size_t(image.image_width);
    for (int32_t r = image.image_height - 1; r >= 0; --r) {
        std::memmove(canvas + size_t(image.margin_top + r) * row_bytes + left, canvas + size_t(r) * image_row + 1, width);
    }
    for (uint64_t r = 0; r < rows; ++r) {
        uint8_t* row = canvas + r * row_bytes;
        const bool picture = int64_t(r) >= image.margin_top && int64_t(r) < int64_t(image.margin_top) + image.image_height;
        if (!picture) {
            std::memset(row, 0, size_t(row_bytes));
            continue;
        }
        std::memset(row, 0, left);
        std::memset(row + left + width, 0, size_t(row_bytes) - left - width);
    }
}

}  // namespace

bool compose_screenshot(Module& m, HostInterface* host, ScreenshotSlot& slot, int result_code, const char* message) {
    KX_STEP("compose");
    ScreenshotImage& image = *slot.image;
    const int32_t s = std::max<int32_t>(image.sample_rate, 1);
    image.image_width = std::max<int32_t>(image.width / s, 1);
    image.image_height = std::max<int32_t>(image.height / s, 1);

    OverlayLines lines;
    build_overlay_lines(m, host, slot, image, result_code, message, lines);
    int64_t longest = 0;
    for (const auto& line : lines.line) longest = std::max<int64_t>(longest, int64_t(std::strlen(line)));

    image.margin_bottom += kTextAreaHeight;
    const int64_t needed = kCharAdvance * longest + kTextMinWidth;
    if (needed > int64_t(image.margin_left) + image.image_width + image.margin_right) {
        const int64_t widen = (needed - (int64_t(image.margin_left) + image.image_width + image.margin_right) + 1) / 2;
        image.margin_left += int32_t(widen);
        image.margin_right += int32_t(widen);
    }
    const int64_t cw = int64_t(image.margin_left) + image.image_width + image.margin_right;
    const int64_t ch = int64_t(image.margin_top) + image.image_height + image.margin_bottom;
    const uint64_t row_bytes = 3 * uint64_t(cw) + 1;
    // The picture, unless the surface capture took too many attempts; a frame
    // that the host's own reader delivered is always shown.
    const bool show = result_code == kCapturedHostFrame ||
                      (result_code == kCapturedSurface && slot.capture_retries < kBlackPictureRetries);
    const size_t image_row = 1 + 3 * size_t(image.image_width);
    if (image.rows.capacity() >= uint64_t(ch) * row_bytes) {
        // In place: the canvas takes the image's buffer, then the work buffer's
        // place; the image's own memory goes.
        frame_in_place(image, row_bytes, uint64_t(ch), show);
        image.work.swap(image.rows);
        PageBuffer().swap(image.rows);
    } else if (!size_buffer(image.work, uint64_t(ch) * row_bytes, true)) {
        console_print(m, 0, "Screenshot: out of memory for a canvas of %lldx%lld", static_cast<long long>(cw),
                      static_cast<long long>(ch));
        return false;
    }
    image.canvas_width = int32_t(cw);
    image.canvas_height = int32_t(ch);
    image.canvas_size = uint32_t(uint64_t(ch) * row_bytes);
    uint8_t* canvas = image.work.data();
    auto row = [&](int64_t r) { return canvas + uint64_t(r) * row_bytes; };

    const int64_t frame_bottom = image.margin_top + image.image_height + 9;
    for (int64_t r : {int64_t(0), frame_bottom, ch - 1}) {
        for (int32_t x = 0; x < cw; ++x) grey_pixel(row(r), x);
    }
    for (int64_t r = 1; r < ch - 1; ++r) {
        grey_pixel(row(r), 0);
        grey_pixel(row(r), int32_t(cw - 1));
    }

    if (show && image.rows.size() >= image_row * size_t(image.image_height)) {
        for (int32_t r = 0; r < image.image_height; ++r) {
            std::memcpy(row(image.margin_top + r) + 1 + 3 * size_t(image.margin_left),
                        image.rows.data() + size_t(r) * image_row + 1, 3 * size_t(image.image_width));
        }
    }

    for (int k = 1; k <= kOverlayLines; ++k) {
        uint8_t* text_row = row(image.margin_top + image.image_height + kTextTop + kLineAdvance * k);
        const char* line = lines.line[k - 1];
        for (int j = 0; line[j] != '\0' && 67 + 24 * uint64_t(j) < row_bytes; ++j) {
            draw_glyph(static_cast<uint8_t>(line[j]), kTextLeft + kCharAdvance * j, text_row, size_t(row_bytes));
        }
    }
    image.description = overlay_description(lines);
    return true;
}

}  // namespace kx
