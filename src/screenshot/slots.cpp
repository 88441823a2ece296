#include "screenshot/slots.h"

#include <algorithm>
#include <new>

#include "kestrix/shared_values.h"
#include "screenshot/capture.h"
#include "screenshot/deflate_stream.h"
#include "screenshot/png_encoder.h"
#include "screenshot/steps.h"
#include "util/arg_list.h"
#include "util/text.h"
#include "util/ticks.h"
#include "host/step_timer.h"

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

// The steps that run on every call: capture, encoding and saving, and a
// local screenshot's delivery, which sends nothing and only hands the file
// on to its save (left to the work passes, one every second cycle, it held
// a screenshot up to a second at kx_Sleep 500).
bool heavy_step_due(const ScreenshotSlot& slot) {
    return slot.state == kSlotCapture || slot.state == kSlotEncode || slot.state == kSlotSave ||
           (slot.state == kSlotDeliver && slot.request[0] == '\0');
}

// Drops the file of a finished slot: a restart then sends nothing.
void drop_file(ScreenshotSlot& slot) {
    slot.image.reset();
    slot.upload_data = nullptr;
    slot.upload_length = 0;
}

void bound_kept_files(ScreenshotState& s) {
    for (;;) {
        uint64_t kept = 0;
        ScreenshotSlot* oldest = nullptr;
        for (ScreenshotSlot& slot : s.slots) {
            if (slot.state != kSlotFinished || slot.image == nullptr) continue;
            kept += slot.image->work.capacity() + slot.image->rows.capacity();
            if (oldest == nullptr || slot.sequence < oldest->sequence) oldest = &slot;
        }
        if (kept <= kKeptScreenshotBytes || oldest == nullptr) return;
        drop_file(*oldest);
    }
}

// Runs the capture, encoding and saving steps of the due slots while the
// step before, taken again, still fits the call's share of time. A step of the capture state (an attempt,
// a set-up step, the composition) ends the call: each costs a frame on its
// own, and the retry rule counts frames; encoding slices and saves follow
// one another.
void advance_slots(Module& m, HostInterface* host, uint32_t now) {
    const uint64_t deadline = m.platform.microseconds() + kScreenshotStepMicroseconds;
    uint64_t last_step = 0;  // what the step before took
    for (int steps = 0; steps < kMaxScreenshotStepsPerCall; ++steps) {
        const uint64_t started = m.platform.microseconds();
        if (steps > 0 && started + last_step > deadline) return;
        ScreenshotSlot* due = nullptr;
        for (ScreenshotSlot& slot : m.screenshots.slots) {
            if (!heavy_step_due(slot)) continue;
            if (elapsed_ticks(now, slot.requested_at) < int64_t(slot.delay)) continue;
            due = &slot;
            break;
        }
        if (due == nullptr) return;
        // The steps that cost more than a slice (the encoding's last one, which
        // lays out the file, and the save, which digests and writes it) begin
        // a call, never follow other work in one.
        const bool long_step = due->state == kSlotSave ||
                               (due->state == kSlotEncode && due->image != nullptr &&
                                encode_png_finishes(*due->image, kEncodeStepBytes));
        if (long_step && steps > 0) return;
        const int32_t state = due->state;
        switch (state) {
            case kSlotCapture: run_capture_step(m, host, *due); break;
            case kSlotEncode: run_encode_step(m, host, *due); break;
            case kSlotDeliver: run_deliver_step(m, host, *due, now); break;  // a local one: on to saving
            default:
                run_save_step(m, host, *due);
                if (due->request[0] == '\0') drop_file(*due);  // on disk now
                break;
        }
        if (due->state == kSlotFinished) bound_kept_files(m.screenshots);
        const uint64_t ended = m.platform.microseconds();
        last_step = ended - started;
        if (state == kSlotCapture || long_step || ended >= deadline) return;
    }
}

}  // namespace

void reset_slot(ScreenshotState&, ScreenshotSlot& slot) { slot = ScreenshotSlot{}; }

std::unique_ptr<ScreenshotImage> take_image(ScreenshotState&) {
    return std::unique_ptr<ScreenshotImage>(new (std::nothrow) ScreenshotImage);
}

void keep_only_file(ScreenshotState&, ScreenshotImage& image) {
    // The stream and its state go before the file's own buffer is made.
    PageBuffer().swap(image.rows);
    image.deflate.reset();
    PageBuffer file;
    if (!size_buffer(file, image.file_size, false)) return;  // then the image keeps the canvas's buffer
    std::copy_n(image.work.begin(), image.file_size, file.begin());
    image.work.swap(file);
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

bool screenshot_in_progress(const ScreenshotState& s) {
    for (const ScreenshotSlot& slot : s.slots) {
        if (heavy_step_due(slot)) return true;
    }
    return false;
}

void run_screenshot_step(Module& m, HostInterface* host, uint32_t now) {
    if (!screenshot_in_progress(m.screenshots)) return;
    advance_slots(m, host, now);
}

void run_screenshot_slots(Module& m, HostInterface* host, uint32_t now) {
    KX_STEP("screenshot slots");
    count_foreground(m);
    reseed_generator(m, now);
    // The first delivering slot is the only one to send in a call.
    bool delivered = false;
    for (ScreenshotSlot& slot : m.screenshots.slots) {
        if (slot.state < kSlotCapture || elapsed_ticks(now, slot.requested_at) < int64_t(slot.delay)) continue;
        switch (slot.state) {
            case kSlotCapture:
            case kSlotEncode:
            case kSlotSave: break;
            case kSlotDeliver:
                if (delivered) break;
                delivered = true;
                run_deliver_step(m, host, slot, now);
                if (slot.state == kSlotFinished) bound_kept_files(m.screenshots);
                break;
            default:
                if (slot.upload_command[0] != '\0') {
                    slot.piece = uint32_t(parse_decimal(slot.upload_command));
                    slot.state = kSlotDeliver;
                }
                break;
        }
    }
    advance_slots(m, host, now);
}

}  // namespace kx
