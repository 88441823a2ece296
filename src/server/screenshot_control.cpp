// Server messages that steer screenshots: request ('I'), upload command (1)
// and restart ('O'). The slots themselves belong to the screenshot delivery.
#include <climits>
#include <cstring>

#include "host/console.h"
#include "kestrix/shared_values.h"
#include "screenshot/slots.h"
#include "server/handlers.h"
#include "util/arg_list.h"
#include "util/text.h"

namespace kx {

bool handle_screenshot_request(Module& m, HostInterface* host, char* text) {
    if (host == nullptr) return false;
    ArgList words(text, false);
    const uint32_t flag = static_cast<uint32_t>(parse_decimal(words.word(1)));
    const int32_t request_number = parse_decimal(words.word(2));
    for (int i = 0; i < 5; ++i) m.screenshots.params[i] = parse_decimal(words.word(3 + i));
    if (((flag ^ host->link_numbers[2]) / 10) % 2 != 0) return false;
    prepare_server_slot(m, host, 1, request_number);
    return true;
}

void handle_upload_command(Module& m, char* text) {
    ArgList words(text, false);
    if (words.count() < 1) return;
    const uint32_t sequence = static_cast<uint32_t>(parse_decimal(words.word(0)));
    if (sequence == 0) return;  // free slots carry 0; no upload is ever numbered 0
    for (ScreenshotSlot& slot : m.screenshots.slots) {
        if (slot.sequence != sequence) continue;
        // Without terminating mode word 1 runs to the end: the command may hold spaces.
        copy_bounded(slot.upload_command, words.word(1), kUploadCommandLength);
        return;
    }
}

void handle_screenshot_restart(Module& m, int length, const char* text) {
    const size_t prefix = std::strlen(shared::kRestartPrefix);
    if (length < 0 || std::strncmp(text, shared::kRestartPrefix, prefix) != 0) {
        auto byte = [&](int i) { return i < length ? unsigned(static_cast<uint8_t>(text[i])) : 0u; };
        console_print(m, 1, "Invalid Restart Packet: %x %x %x", byte(0), byte(1), byte(2));
        return;
    }
    const int32_t kind = static_cast<uint8_t>(text[prefix]);
    if (kind == 0) return;  // no image kind named: it would match slots not yet encoded
    const char* position = text + prefix + 1;
    for (ScreenshotSlot& slot : m.screenshots.slots) {
        if (slot.image_kind != kind) continue;
        if (slot.restart_count < INT32_MAX) slot.restart_count += 1;
        if (slot.restart_count < kRestartLimit) slot.piece = position[0] == '-' ? 0u : uint32_t(parse_decimal(position));
    }
}

}  // namespace kx
