#include "host/console.h"
#include "screenshot/png_encoder.h"
#include "screenshot/slots.h"
#include "screenshot/steps.h"
#include "host/step_timer.h"

namespace kx {

void run_encode_step(Module& m, HostInterface* host, ScreenshotSlot& slot) {
    KX_STEP("encode");
    if (slot.image == nullptr) {
        reset_slot(m.screenshots, slot);
        return;
    }
    switch (encode_png(*slot.image, kEncodeStepBytes)) {
        case EncodeProgress::running: return;
        case EncodeProgress::failed:
            console_print(m, 0, "Screenshot: encoding failed");
            reset_slot(m.screenshots, slot);
            return;
        case EncodeProgress::done: break;
    }
    keep_only_file(m.screenshots, *slot.image);
    if (slot.request[0] != '\0') {
        queue_announcement(m, host, slot);
        keep_server_screenshot(m, host, slot);
    }
    slot.piece = 0;
    slot.state = kSlotDeliver;
}

}  // namespace kx
