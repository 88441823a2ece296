// The capture step: an attempt at the display surface, retried on later
// cycles, and after the fifth failure the host's own frame.
#include <new>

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
    slot.captured_at = m.platform.calendar_time();
    slot.captured_local = m.platform.local_time();
    const bool server = slot.request[0] != '\0';
    if (server && !request_still_valid(slot, host)) {
        reset_slot(slot);
        return;
    }
    slot.image.reset(new (std::nothrow) ScreenshotImage);
    if (slot.image == nullptr) {
        console_print(m, 0, "Screenshot: out of memory");
        reset_slot(slot);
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
    if (!compose_screenshot(m, host, slot, result, message)) {
        reset_slot(slot);
        return;
    }
    slot.state = kSlotEncode;
}

}  // namespace kx
