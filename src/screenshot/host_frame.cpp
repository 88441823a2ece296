#include "screenshot/host_frame.h"

#include <algorithm>
#include <cstring>

#include "screenshot/surface_capture.h"
#include "util/text.h"

namespace kx {

int capture_host_frame(Module&, ScreenshotImage& image, HostInterface* host, int32_t width, int32_t height,
                       int32_t x, int32_t y, int32_t sample_rate, char* message) {
    if (host == nullptr || host->host_capture == nullptr) {
        format_bounded(message, kCaptureMessageSize, "Frame capture: the game offers none");
        return 0;
    }
    if (host->host_capture(KX_CAP_BEGIN) == 0) return 0;
    if (width < 1 || height < 1) {
        format_bounded(message, kCaptureMessageSize, "Frame capture: empty size %dx%d", int(width), int(height));
        return 0;
    }
    const kx_word frame_width = host->host_capture(KX_CAP_WIDTH);
    const kx_word frame_height = host->host_capture(KX_CAP_HEIGHT);
    if (frame_width < 1 || frame_height < 1) return 0;
    // The rectangle is cut to the frame before anything is allocated for it.
    width = int32_t(std::min<kx_word>({kx_word(width), frame_width, kMaxHostFrameSide}));
    height = int32_t(std::min<kx_word>({kx_word(height), frame_height, kMaxHostFrameSide}));
    const int32_t fw = int32_t(std::min<kx_word>(frame_width, kMaxHostFrameSide));
    const int32_t fh = int32_t(std::min<kx_word>(frame_height, kMaxHostFrameSide));
    if (!size_buffer(image.rows, (3 * uint64_t(width) + 1) * uint64_t(height), true) ||
        !size_buffer(image.work, 3 * uint64_t(width) * uint64_t(height), false)) {
        format_bounded(message, kCaptureMessageSize, "Frame capture: out of memory for %dx%d", int(width), int(height));
        return 0;
    }
    image.width = width;
    image.height = height;
    image.x_pos = x;
    image.y_pos = y;
    image.sample_rate = valid_sample_rate(sample_rate);
    const int32_t step = image.sample_rate;
    const auto reader = reinterpret_cast<kx_frame_reader_fn>(host->host_capture(KX_CAP_READ_ROUTINE));
    if (reader == nullptr) return 0;
    const int32_t offset_y = int32_t(int64_t(fh - height) * std::clamp(y, 0, 100) / 100);
    const int32_t offset_x = int32_t(int64_t(fw - width) * std::clamp(x, 0, 100) / 100);
    reader(offset_x, offset_y, width, height, host->host_capture(KX_CAP_BEGIN), host->host_capture(KX_CAP_SECOND),
           image.work.data());

    // The reader delivers the bottom row first.
    const int32_t out_width = width / step, out_height = height / step;
    const size_t row_size = 1 + 3 * size_t(out_width);
    for (int32_t i = 0; i < out_height; ++i) {
        const uint8_t* source = image.work.data() + size_t(height - 1 - i * step) * 3 * size_t(width);
        uint8_t* out = image.rows.data() + size_t(i) * row_size + 1;
        if (step == 1) {
            std::memcpy(out, source, 3 * size_t(out_width));
            continue;
        }
        for (int32_t p = 0; p < out_width; ++p, out += 3) std::copy_n(source + 3 * size_t(p) * step, 3, out);
    }
    return 1;
}

}  // namespace kx
