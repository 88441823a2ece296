#include "screenshot/host_frame.h"

#include <algorithm>
#include <cstring>

#include "screenshot/canvas.h"
#include "screenshot/surface_capture.h"
#include "util/text.h"
#include "util/ticks.h"
#include "host/step_timer.h"

namespace kx {

namespace {

// The rectangle asked of the host, cut to its frame.
struct FrameRectangle {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// The host's hand-over routine when it offers one.
kx_frame_handover_fn handover_routine(HostInterface* host) {
    if (host->host_capture(KX_CAP_HANDOVER) != KX_CAP_HANDOVER_MAGIC) return nullptr;
    return reinterpret_cast<kx_frame_handover_fn>(host->host_capture(KX_CAP_HANDOVER_ROUTINE));
}

// The reader delivers the bottom row first.
void copy_rows(ScreenshotImage& image, int32_t width, int32_t height) {
    const int32_t step = image.sample_rate;
    const int32_t out_width = width / step, out_height = height / step;
    const size_t row_size = 1 + 3 * size_t(out_width);
    for (int32_t i = 0; i < out_height; ++i) {
        const uint8_t* source = image.work.data() + size_t(height - 1 - i * step) * 3 * size_t(width);
        uint8_t* out = image.rows.data() + size_t(i) * row_size;
        out[0] = 0;
        out += 1;
        if (step == 1) {
            std::memcpy(out, source, 3 * size_t(out_width));
            continue;
        }
        for (int32_t p = 0; p < out_width; ++p, out += 3) std::copy_n(source + 3 * size_t(p) * step, 3, out);
    }
}

uint64_t rows_bytes(int32_t width, int32_t height, int32_t step) {
    return (3 * uint64_t(width / step) + 1) * uint64_t(height / step);
}

// A hand-over under way: the buffers grow a piece a call, then the host is
// asked for the pixels. 1, 0 (the reader's turn) or kFrameAwaited.
int continue_handover(Module& m, ScreenshotImage& image, HostInterface* host, kx_frame_handover_fn handover,
                      const FrameRectangle& r) {
    const uint64_t raw = 3 * uint64_t(r.width) * uint64_t(r.height);
    const uint64_t rows = rows_bytes(r.width, r.height, image.sample_rate);
    bool done = false;
    const int32_t step = image.sample_rate;
    uint64_t touched = grow_in_pieces(image.work, image.growing, raw, raw, kFreshBytesPerPass, done);
    if (done) {
        touched += grow_in_pieces(image.rows, image.growing, rows, rows_room(r.width / step, r.height / step),
                                  kFreshBytesPerPass - touched, done);
    }
    if (!done) return kFrameAwaited;
    if (!size_buffer(image.work, raw, false) || !size_buffer(image.rows, rows, false)) return 0;
    int answer;
    {
        KX_STEP("host hand-over");
        answer = handover(r.x, r.y, r.width, r.height, host->host_capture(KX_CAP_BEGIN),
                          host->host_capture(KX_CAP_SECOND), image.work.data());
    }
    if (answer == KX_FRAME_READY) {
        image.handover.pending = false;
        copy_rows(image, r.width, r.height);
        return 1;
    }
    if (answer == KX_FRAME_NOT_YET && elapsed_ticks(m.platform.tick(), image.handover.since) < kHandoverWaitMs) {
        return kFrameAwaited;
    }
    image.handover.pending = false;
    return 0;
}

}  // namespace

int capture_host_frame(Module& m, ScreenshotImage& image, HostInterface* host, int32_t width, int32_t height,
                       int32_t x, int32_t y, int32_t sample_rate, char* message) {
    if (host == nullptr || host->host_capture == nullptr) {
        format_bounded(message, kCaptureMessageSize, "Frame capture: the game offers none");
        return 0;
    }
    if (host->host_capture(KX_CAP_BEGIN) == 0) {
        // Between frames a host may offer no capture; a hand-over under way
        // waits for a call inside a frame.
        const bool waiting = image.handover.pending &&
                             elapsed_ticks(m.platform.tick(), image.handover.since) < kHandoverWaitMs;
        if (!waiting) image.handover.pending = false;
        return waiting ? kFrameAwaited : 0;
    }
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
    FrameRectangle r;
    r.width = width;
    r.height = height;
    r.y = int32_t(int64_t(fh - height) * std::clamp(y, 0, 100) / 100);
    r.x = int32_t(int64_t(fw - width) * std::clamp(x, 0, 100) / 100);
    const bool continuing = image.handover.pending;
    if (!continuing) {
        image.width = width;
        image.height = height;
        image.x_pos = x;
        image.y_pos = y;
        image.sample_rate = valid_sample_rate(sample_rate);
    } else if (image.width != width || image.height != height) {
        image.handover.pending = false;  // the host's frame changed size: read it now
    }

    // The hand-over first: the host starts reading its frame back, and the
    // buffers are made while it does (rgb null asks it to start or say how
    // far it is, writing nothing).
    const kx_frame_handover_fn handover = image.handover.reader ? nullptr : handover_routine(host);
    if (handover != nullptr) {
        if (image.handover.pending) {
            const int got = continue_handover(m, image, host, handover, r);
            if (got != 0) return got;
        } else if (!continuing) {
            const int answer = handover(r.x, r.y, r.width, r.height, host->host_capture(KX_CAP_BEGIN),
                                        host->host_capture(KX_CAP_SECOND), nullptr);
            if (answer == KX_FRAME_NOT_YET || answer == KX_FRAME_READY) {
                image.handover.pending = true;
                image.handover.since = m.platform.tick();
                return kFrameAwaited;
            }
        }
    }
    image.handover.pending = false;
    image.handover.reader = false;

    // The reader's buffers grow a piece a call as well, and the frame is read
    // once they are whole: fresh memory first touched in the call that reads
    // cost as much as the read itself.
    const uint64_t raw = 3 * uint64_t(width) * uint64_t(height);
    const uint64_t rows = rows_bytes(width, height, image.sample_rate);
    bool grown = false;
    const uint64_t touched = grow_in_pieces(image.work, image.growing, raw, raw, kFreshBytesPerPass, grown);
    if (grown) {
        grow_in_pieces(image.rows, image.growing, rows, rows_room(width / image.sample_rate, height / image.sample_rate),
                       kFreshBytesPerPass - std::min(touched, kFreshBytesPerPass), grown);
    }
    if (!grown) {
        if (!continuing) image.handover.since = m.platform.tick();
        image.handover.pending = image.handover.reader = true;
        return kFrameAwaited;
    }
    if (!reserve_rows(image.rows, rows_room(width / image.sample_rate, height / image.sample_rate)) ||
        !size_buffer(image.rows, rows_bytes(width, height, image.sample_rate), false) ||
        !size_buffer(image.work, 3 * uint64_t(width) * uint64_t(height), false)) {
        format_bounded(message, kCaptureMessageSize, "Frame capture: out of memory for %dx%d", int(width), int(height));
        return 0;
    }
    const auto reader = reinterpret_cast<kx_frame_reader_fn>(host->host_capture(KX_CAP_READ_ROUTINE));
    if (reader == nullptr) return 0;
    KX_STEP("host frame read");
    reader(r.x, r.y, width, height, host->host_capture(KX_CAP_BEGIN), host->host_capture(KX_CAP_SECOND),
           image.work.data());
    copy_rows(image, width, height);
    return 1;
}

}  // namespace kx
