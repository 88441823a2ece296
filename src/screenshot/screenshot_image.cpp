#include "screenshot/screenshot_image.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "screenshot/deflate_stream.h"

namespace kx {

ScreenshotImage::ScreenshotImage() = default;
ScreenshotImage::~ScreenshotImage() = default;

void ScreenshotImage::reuse() {
    rows.clear();
    work.clear();
    description.clear();
    capture_message.clear();
    canvas_size = file_size = 0;
    height = width = window_width = window_height = y_pos = x_pos = image_width = image_height = 0;
    margin_top = margin_left = margin_right = margin_bottom = kCanvasMargin;
    canvas_width = canvas_height = bits_per_pixel = pitch = 0;
    captured = false;
    sample_rate = 1;
    for (int32_t& r : requested) r = 0;
    capture_result = 0;
    handover = Handover{};
    if (deflate != nullptr) deflate->running = false;
}

uint64_t grow_in_pieces(PageBuffer& buffer, PageBuffer& growing, uint64_t n, uint64_t room,
                        uint64_t budget, bool& done) {
    done = true;
    if (buffer.capacity() >= n) return 0;
    if (n > kMaxScreenshotBuffer) return 0;
    room = std::min(std::max(room, n), kMaxScreenshotBuffer);
    uint64_t touched = 0;
    try {
        if (growing.capacity() < n) {
            PageBuffer().swap(growing);
            growing.reserve(size_t(room));  // address space only: nothing is written yet
        }
        const uint64_t before = growing.size();
        growing.resize(size_t(std::min(n, before + budget)));  // writing zeros touches the pages
        touched = growing.size() - before;
    } catch (const std::bad_alloc&) {
        PageBuffer().swap(growing);
        return 0;
    } catch (const std::length_error&) {
        PageBuffer().swap(growing);
        return 0;
    }
    if (growing.size() < n) {
        done = false;
        return touched;
    }
    buffer.swap(growing);
    PageBuffer().swap(growing);
    return touched;
}

bool reserve_rows(PageBuffer& buffer, uint64_t room) {
    room = std::min(room, kMaxScreenshotBuffer);
    if (buffer.capacity() >= room) return true;
    try {
        buffer.reserve(size_t(room));
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

bool size_buffer(PageBuffer& buffer, uint64_t n, bool zero) {
    if (n > kMaxScreenshotBuffer) return false;
    try {
        if (zero) {
            buffer.assign(size_t(n), 0);
        } else {
            buffer.resize(size_t(n));
        }
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

}  // namespace kx
