#include "screenshot/screenshot_image.h"

#include <new>
#include <stdexcept>

#include "screenshot/deflate_stream.h"

namespace kx {

ScreenshotImage::ScreenshotImage() = default;
ScreenshotImage::~ScreenshotImage() = default;

bool size_buffer(std::vector<uint8_t>& buffer, uint64_t n, bool zero) {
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
