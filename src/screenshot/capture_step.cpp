// The capture step: an attempt at the display surface, retried on later
// cycles, and after the fifth failure the host's own frame.
#include <algorithm>
#include <new>
#include <string>

#include "host/console.h"
#include "screenshot/canvas.h"
#include "screenshot/capture.h"
#include "screenshot/capture_parameters.h"
#include "screenshot/host_frame.h"
#include "screenshot/overlay.h"
#include "screenshot/steps.h"
#include "screenshot/surface_capture.h"
#include "util/arg_list.h"
#include "util/text.h"

namespace kx {

namespace {

constexpr int32_t kSurfaceAttempts = 5;

// A server request made under other link numbers is no longer wanted.
bool request_still_valid(const ScreenshotSlot& slot, const HostInterface* host) {
    char request[sizeof slot.request];
    copy_bounded(request, slot.request, sizeof request - 1);
    ArgList words(request, false);
    const uint32_t made_under = static_cast<uint32_t>(parse_decimal(words.word(0)));
    const uint32_t now_third = host != nullptr ? host->link_numbers[2] : 0;
    return ((made_under ^ now_third) / 10) % 2 == 0;
}

// What the steps of this screenshot will hold: rows the captured image and
// then the compressed stream, work the game's frame as its reader writes it
// and then the canvas. The picture is at most the game window on the display
// surface or, when that cannot be read, the game's own frame.
struct ImageNeeds {
    uint64_t rows = 0;
    uint64_t work = 0;
};

ImageNeeds image_needs(const Module& m, HostInterface* host, const ScreenshotSlot& slot) {
    ImageNeeds needs;
    const CaptureContext& c = m.capture;
    int64_t most_width = 0, most_height = 0;
    bool host_frame = false;
    if (c.surface_open && c.game_in_front) {
        most_width = std::max<int64_t>(int64_t(c.placement.right) - c.placement.left, 0);
        most_height = std::max<int64_t>(int64_t(c.placement.bottom) - c.placement.top, 0);
    } else if (host != nullptr && host->host_capture != nullptr && host->host_capture(KX_CAP_BEGIN) != 0) {
        host_frame = true;
        most_width = std::clamp<int64_t>(host->host_capture(KX_CAP_WIDTH), 0, kMaxHostFrameSide);
        most_height = std::clamp<int64_t>(host->host_capture(KX_CAP_HEIGHT), 0, kMaxHostFrameSide);
    }
    CaptureSize sizes[3];
    const int count = possible_capture_sizes(m, slot, sizes);
    for (int i = 0; i < count; ++i) {
        const int64_t s = sizes[i].sample_rate;
        const int64_t w = std::clamp<int64_t>(sizes[i].width, 0, most_width);
        const int64_t h = std::clamp<int64_t>(sizes[i].height, 0, most_height);
        if (w < 1 || h < 1) continue;
        const uint64_t canvas = canvas_bytes(int32_t(w / s), int32_t(h / s));
        needs.rows = std::max({needs.rows, uint64_t(h) * (3 * uint64_t(w) + 1), canvas + canvas / 100 + 16});
        needs.work = std::max({needs.work, host_frame ? 3 * uint64_t(w) * uint64_t(h) : 0, canvas});
    }
    return needs;
}

// Grows the image's buffers to what the screenshot will need before the
// first attempt, so that neither the capture, the composition nor the
// encoding meets fresh memory: a piece per pass. The capacity beyond the
// need is left unwritten, room for a canvas widened by long overlay lines.
// True when the attempt may follow in this pass.
bool prepare_image(const Module& m, HostInterface* host, ScreenshotSlot& slot) {
    ScreenshotImage& image = *slot.image;
    const ImageNeeds needs = image_needs(m, host, slot);
    bool rows_done = false, work_done = false;
    uint64_t touched =
        grow_in_pieces(image.rows, image.growing, needs.rows, needs.rows + needs.rows / 4, kFreshBytesPerPass, rows_done);
    if (rows_done) {
        touched += grow_in_pieces(image.work, image.growing, needs.work, needs.work + needs.work / 4,
                                  kFreshBytesPerPass - touched, work_done);
    }
    // After a large piece the attempt waits for the next pass.
    return rows_done && work_done && touched <= kFreshBytesBeforeStep;
}

// The display's own set-up for the capture's lock (on X11 the shared image
// made, attached and first read), one step a pass. Sized for every size the
// request can be drawn at, so that no random number is drawn before the
// capture. True when the attempt may follow in this pass.
bool prepare_display(Module& m, const ScreenshotSlot& slot) {
    CaptureSize sizes[3];
    const int count = possible_capture_sizes(m, slot, sizes);
    int32_t width = 0, height = 0;
    for (int i = 0; i < count; ++i) {
        const DisplayArea area = surface_lock_size(m, sizes[i].width, sizes[i].height, sizes[i].sample_rate);
        width = std::max(width, area.width);
        height = std::max(height, area.height);
    }
    return width < 1 || height < 1 || m.platform.display_prepare(width, height);
}

}  // namespace

void run_capture_step(Module& m, HostInterface* host, ScreenshotSlot& slot) {
    // The capture and the composition each take a pass of their own, so that
    // neither holds the game's frame long.
    if (slot.image != nullptr && slot.image->capture_result != 0) {
        const std::string message = std::move(slot.image->capture_message);
        if (!compose_screenshot(m, host, slot, slot.image->capture_result, message.c_str())) {
            reset_slot(m.screenshots, slot);
            return;
        }
        slot.state = kSlotEncode;
        return;
    }
    slot.captured_at = m.platform.calendar_time();
    slot.captured_local = m.platform.local_time();
    const bool server = slot.request[0] != '\0';
    if (server && !request_still_valid(slot, host)) {
        reset_slot(m.screenshots, slot);
        return;
    }
    // The pixel-layout probe draws on the screen and reads it back twice: it
    // takes a pass of its own before the first attempt on a new surface.
    CaptureContext& c = m.capture;
    if (c.surface_open && c.game_in_front && c.pixel_probe == kProbeUnknown) {
        probe_pixel_layout(m);
        if (c.pixel_probe != kProbeUnknown) return;
    }
    if (!prepare_display(m, slot)) return;
    // Every attempt starts from an empty image; the memory stays.
    ScreenshotState& s = m.screenshots;
    if (slot.image != nullptr) {
        slot.image->reuse();
    } else {
        slot.image = take_image(s);
        if (slot.image == nullptr) {
            console_print(m, 0, "Screenshot: out of memory");
            reset_slot(s, slot);
            return;
        }
    }
    if (!prepare_image(m, host, slot)) return;
    ScreenshotImage& image = *slot.image;
    const CaptureParameters p = capture_parameters(m, slot);
    for (int i = 0; i < 4; ++i) image.requested[i] = p.requested[i];

    char message[kCaptureMessageSize] = {};
    int result = kCapturedSurface;
    if (capture_surface(m, image, p.width, p.height, p.x, p.y, p.sample_rate, message) == 0) {
        slot.capture_retries += 1;
        if (slot.capture_retries < kSurfaceAttempts) {
            close_surface(m);
            open_surface(m);
            return;  // the next cycle tries again
        }
        image.captured = false;
        if (server) queue_failure_report(m, host, slot);
        if (capture_host_frame(m, image, host, p.width, p.height, p.x, p.y, p.sample_rate, message) != 0) {
            result = kCapturedHostFrame;
        } else {
            result = kCaptureFailed;
            if (message[0] == '\0') format_bounded(message, sizeof message, "Screen capture failed");
        }
    }
    image.capture_result = result;
    image.capture_message = message;
}

}  // namespace kx
