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
#include "host/step_timer.h"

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

// The canvas's memory grows a piece a call after the capture, so that the
// composition meets no fresh memory; the capture's raw rows in work are no
// longer needed. True when the composition may follow.
bool prepare_canvas(ScreenshotImage& image) {
    const int32_t s = std::max<int32_t>(image.sample_rate, 1);
    const uint64_t n = canvas_bytes(std::max<int32_t>(image.width / s, 1), std::max<int32_t>(image.height / s, 1));
    // The image's buffer holds the canvas too: it is framed in place.
    if (image.rows.capacity() >= n) {
        PageBuffer().swap(image.work);
        return true;
    }
    if (image.work.capacity() >= n) return true;
    // The raw rows go first, so that they and the canvas are never held
    // together with the image.
    if (image.growing.empty()) PageBuffer().swap(image.work);
    bool done = false;
    grow_in_pieces(image.work, image.growing, n, n + n / 4, kFreshBytesPerPass, done);
    return done;
}

// The host's frame with the parameters kept in image.handover; 0 while the
// host is still handing it over, else the capture's result code.
int read_host_frame(Module& m, HostInterface* host, ScreenshotImage& image, char* message) {
    const ScreenshotImage::Handover& h = image.handover;
    const int got = capture_host_frame(m, image, host, h.width, h.height, h.x, h.y, h.sample_rate, message);
    if (got == kFrameAwaited) return 0;
    if (got != 0) return kCapturedHostFrame;
    if (message[0] == '\0') format_bounded(message, kCaptureMessageSize, "Screen capture failed");
    return kCaptureFailed;
}

}  // namespace

void run_capture_step(Module& m, HostInterface* host, ScreenshotSlot& slot) {
    KX_STEP("capture");
    // The capture and the composition each take a pass of their own, so that
    // neither holds the game's frame long.
    if (slot.image != nullptr && slot.image->capture_result != 0) {
        if (!prepare_canvas(*slot.image)) return;
        const std::string message = std::move(slot.image->capture_message);
        if (!compose_screenshot(m, host, slot, slot.image->capture_result, message.c_str())) {
            reset_slot(m.screenshots, slot);
            return;
        }
        slot.state = kSlotEncode;
        return;
    }
    // The host's hand-over of its frame, asked for by an earlier call.
    if (slot.image != nullptr && slot.image->handover.pending) {
        char message[kCaptureMessageSize] = {};
        const int result = read_host_frame(m, host, *slot.image, message);
        if (result == 0) return;
        slot.image->capture_result = result;
        slot.image->capture_message = message;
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
        image.handover = ScreenshotImage::Handover{false, 0, p.width, p.height, p.x, p.y, p.sample_rate};
        result = read_host_frame(m, host, image, message);
        if (result == 0) return;  // the host hands its frame over on a later call
    }
    image.capture_result = result;
    image.capture_message = message;
}

}  // namespace kx
