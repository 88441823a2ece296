// The capture step: an attempt at the display surface, retried on later
// cycles, and after the fifth failure the host's own frame.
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
    // Every attempt starts from an empty image.
    ScreenshotState& s = m.screenshots;
    if (slot.image != nullptr && s.spare == nullptr) s.spare = std::move(slot.image);
    slot.image = take_image(s);
    if (slot.image == nullptr) {
        console_print(m, 0, "Screenshot: out of memory");
        reset_slot(s, slot);
        return;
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
