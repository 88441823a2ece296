// What the game server hears about a screenshot before its upload: the
// announcement with the file's digest, or that no picture could be taken.
#include <cstring>

#include "host/console.h"
#include "kestrix/shared_values.h"
#include "screenshot/steps.h"
#include "server/send_queue.h"
#include "util/digest.h"
#include "util/text.h"

namespace kx {

namespace {

constexpr int kAnnouncementDelayMs = 1;
constexpr int kFailureReportDelayMs = 7;
constexpr int kReportSize = 256;

void append_counters(const ScreenshotState& s, char* text) {
    append_bounded(text, kReportSize, shared::kScreenshotCountersFormat, static_cast<unsigned long>(s.cycle_count),
                   static_cast<unsigned long>(s.background_cycles), static_cast<unsigned long>(s.focus_changes));
}

void start_report(const ScreenshotSlot& slot, char* text) {
    format_bounded(text, kReportSize, shared::kScreenshotKindFormat, shared::kScreenshotReportKind);
    append_bounded(text, kReportSize, shared::kScreenshotSequenceFormat, static_cast<unsigned long>(slot.sequence));
}

}  // namespace

void queue_announcement(Module& m, HostInterface* host, const ScreenshotSlot& slot) {
    if (slot.image == nullptr) return;
    DigestState digest;
    const char* hex = digest_hex(digest_of(digest, slot.image->work.data(), slot.image->file_size, 0));
    char text[kReportSize];
    start_report(slot, text);
    append_bounded(text, kReportSize, "%c%s%c", shared::kScreenshotSeparator, hex, shared::kScreenshotSeparator);
    append_counters(m.screenshots, text);
    queue_message(m, host, text, int(std::strlen(text)) + 1, kAnnouncementDelayMs);
    // Only now, with the picture taken, so that nothing can be hidden from it.
    console_print(m, 0, "The game server took a screenshot (request %lu, %ld bytes); it is being uploaded",
                  static_cast<unsigned long>(slot.sequence), static_cast<long>(slot.image->file_size));
}

void queue_failure_report(Module& m, HostInterface* host, const ScreenshotSlot& slot) {
    char text[kReportSize];
    start_report(slot, text);
    for (const char* fixed : shared::kScreenshotFailureTexts) append_bounded(text, kReportSize, "%s", fixed);
    append_counters(m.screenshots, text);
    queue_message(m, host, text, int(std::strlen(text)) + 1, kFailureReportDelayMs);
    console_print(m, 0, "The game server asked for a screenshot (request %lu): the screen could not be read, and the server is told so",
                  static_cast<unsigned long>(slot.sequence));
}

}  // namespace kx
