#include "screenshot/slots.h"

#include <algorithm>
#include <new>

#include "kestrix/shared_values.h"
#include "screenshot/capture.h"
#include "screenshot/deflate_stream.h"
#include "screenshot/steps.h"
#include "util/arg_list.h"
#include "util/text.h"
#include "util/ticks.h"

namespace kx {

namespace {

constexpr int32_t kReseedIntervalMs = 999;

// Reseeds the shared generator from the tick about once a second, at a
// slightly irregular rhythm.
void reseed_generator(Module& m, uint32_t now) {
    ScreenshotState& s = m.screenshots;
    if (elapsed_ticks(now, s.last_reseed) <= kReseedIntervalMs) return;
    s.last_reseed = now;
    m.mt.seed(now);
    uint32_t output = m.mt.next();
    if (output % 100 < 5) {
        output = m.mt.next();
        s.last_reseed = now - output % 200;
    }
}

void count_foreground(Module& m) {
    ScreenshotState& s = m.screenshots;
    s.cycle_count += 1;
    if (s.cycle_count == 0) s.background_cycles = s.focus_changes = 0;
    const bool before = m.capture.game_in_front;
    track_foreground(m, m.process_id);
    if (m.capture.game_in_front != before) s.focus_changes += 1;
    if (!m.capture.game_in_front) s.background_cycles += 1;
}

}  // namespace

namespace {

size_t held_bytes(const ScreenshotImage* image) {
    return image == nullptr ? 0 : image->rows.capacity() + image->work.capacity();
}

}  // namespace

void reset_slot(ScreenshotState& s, ScreenshotSlot& slot) {
    if (held_bytes(slot.image.get()) > held_bytes(s.spare.get())) s.spare = std::move(slot.image);
    slot = ScreenshotSlot{};
}

std::unique_ptr<ScreenshotImage> take_image(ScreenshotState& s) {
    if (s.spare != nullptr) {
        s.spare->reuse();
        return std::move(s.spare);
    }
    return std::unique_ptr<ScreenshotImage>(new (std::nothrow) ScreenshotImage);
}

void keep_only_file(ScreenshotState& s, ScreenshotImage& image) {
    std::vector<uint8_t> file;
    if (!size_buffer(file, image.file_size, false)) return;  // then the image keeps it all
    std::copy_n(image.work.begin(), image.file_size, file.begin());
    if (s.spare == nullptr) s.spare.reset(new (std::nothrow) ScreenshotImage);
    if (s.spare != nullptr && held_bytes(&image) > held_bytes(s.spare.get())) {
        s.spare->rows.swap(image.rows);
        s.spare->work.swap(image.work);
        s.spare->deflate.swap(image.deflate);
    }
    image.work.swap(file);
    std::vector<uint8_t>().swap(image.rows);
    image.deflate.reset();
}

void reset_screenshot_slots(Module& m) {
    for (ScreenshotSlot& slot : m.screenshots.slots) reset_slot(m.screenshots, slot);
}

void reset_server_screenshot_slots(Module& m) {
    for (ScreenshotSlot& slot : m.screenshots.slots) {
        const bool local_waiting = slot.request[0] == '\0' && slot.state == kSlotCapture && slot.image == nullptr;
        if (!local_waiting) reset_slot(m.screenshots, slot);
    }
}

ScreenshotSlot& choose_slot(ScreenshotState& s) {
    ScreenshotSlot* chosen = nullptr;
    for (ScreenshotSlot& slot : s.slots) {
        if (slot.state == kSlotFree) {
            chosen = &slot;
            break;
        }
    }
    if (chosen == nullptr) {
        chosen = &s.slots[0];
        for (int i = 1; i < kScreenshotSlots; ++i) {
            ScreenshotSlot& slot = s.slots[i];
            if (slot.sequence < chosen->sequence && slot.state != kSlotDeliver) chosen = &slot;
        }
    }
    reset_slot(s, *chosen);
    return *chosen;
}

void prepare_server_slot(Module& m, HostInterface* host, int with_command, int request_number) {
    ScreenshotState& s = m.screenshots;
    if (s.sequence == 0) return;
    ScreenshotSlot& slot = choose_slot(s);
    slot.requested_at = m.platform.tick();
    slot.sequence = s.sequence++;
    const int32_t* p = s.params;
    format_bounded(slot.request, sizeof slot.request, "%lu %d %d %d %d %d %d",
                   static_cast<unsigned long>(host != nullptr ? host->link_numbers[2] : 0), request_number, int(p[0]),
                   int(p[1]), int(p[2]), int(p[3]), int(p[4]));
    slot.request_number = request_number;
    slot.delay = 0;
    slot.state = kSlotCapture;
    if (with_command != 0) copy_bounded(slot.upload_command, shared::kDefaultUploadCommand, kUploadCommandLength);
}

void prepare_local_slot(Module& m, HostInterface*, const char* text) {
    if (text == nullptr || text[0] == '\0' || text[0] == ' ') return;
    char copy[kUploadCommandLength + 1];
    copy_bounded(copy, text, sizeof copy - 1);
    ArgList words(copy, false);
    const uint64_t window = uint64_t(uint32_t(parse_decimal(words.word(0)))) * 1000;
    ScreenshotState& s = m.screenshots;
    ScreenshotSlot& slot = choose_slot(s);
    slot.requested_at = m.platform.tick();
    slot.sequence = s.sequence++;  // also while server screenshots are not armed
    slot.delay = window != 0 ? uint32_t(m.random.next32() % window) : 0;
    copy_bounded(slot.request, words.word(1), sizeof slot.request - 1);
    slot.state = kSlotCapture;
}

void run_screenshot_slots(Module& m, HostInterface* host, uint32_t now) {
    count_foreground(m);
    reseed_generator(m, now);
    // Capture and encoding are the heavy steps: one of them per call, so that
    // a screenshot never holds a frame of the game for long. The first
    // delivering slot is the only one to send in a call.
    bool heavy_done = false, delivered = false;
    for (ScreenshotSlot& slot : m.screenshots.slots) {
        if (slot.state < kSlotCapture || elapsed_ticks(now, slot.requested_at) < int64_t(slot.delay)) continue;
        switch (slot.state) {
            case kSlotCapture:
            case kSlotEncode:
                if (heavy_done) break;
                heavy_done = true;
                if (slot.state == kSlotCapture) {
                    run_capture_step(m, host, slot);
                } else {
                    run_encode_step(m, host, slot);
                }
                break;
            case kSlotDeliver:
                if (delivered) break;
                delivered = true;
                run_deliver_step(m, host, slot, now);
                break;
            case kSlotSave: run_save_step(m, host, slot); break;
            default:
                if (slot.upload_command[0] != '\0') {
                    slot.piece = uint32_t(parse_decimal(slot.upload_command));
                    slot.state = kSlotDeliver;
                }
                break;
        }
    }
}

}  // namespace kx
