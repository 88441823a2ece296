#include "host/sent_log.h"

#include <cstring>

#include "host/console.h"
#include "host/module.h"
#include "kestrix/shared_values.h"
#include "util/text.h"
#include "util/ticks.h"

namespace kx {

namespace {

struct PrefixKind {
    const char* prefix;
    const char* kind;
};

// Two-letter texts of the 'B' family that are not scan answers.
constexpr PrefixKind kRequestKinds[] = {
    {shared::kPlayerListPrefix, "player list request"},
    {shared::kAdminListPrefix, "admin list request"},
    {shared::kCvarValuePrefix, "cvar value request"},
    {shared::kPowerPrefix, "power request"},
    {shared::kServerRequestPrefix, "server request"},
    {"BC", "cvar check list request"},
    {"BK", "number exchange answer"},
    {"BN", "file piece digest"},
    {"BU", "game file digest"},
};

}  // namespace

const char* scan_display_name(uint8_t selector) {
    switch (selector) {
        case shared::kScanModules: return "module scan";
        case shared::kScanModuleList: return "module list";
        case shared::kScanMemory: return "memory scan";
        case shared::kScanTracer: return "tracer check";
        case shared::kScanPreload: return "preloaded libraries";
        case shared::kScanCodeDiff: return "code compared with its files";
        case shared::kScanWritableCode: return "writable code scan";
        case shared::kScanProcesses: return "process scan";
        case shared::kScanDriver: return "driver check";
        case shared::kScanInterposed: return "interposed functions";
        case shared::kScanAll: return "all scans";
        case shared::kScanModuleFacts: return "module facts";
        case shared::kScanSignatureSummary: return "signature summary";
        case shared::kScanMemoryDigest: return "memory digest";
        case shared::kScanDriveText: return "drive fingerprint";
        case shared::kScanDriveDigest: return "drive fingerprint digest";
        case shared::kScanFolder: return "folder listing";
        case shared::kScanSignatureAnswer: return "signatures held";
        default: return nullptr;
    }
}

namespace {

// The printable bytes of message[from, length) up to its NUL; other bytes
// show as '.'.
void readable(const uint8_t* message, int length, int from, char* text, int text_size) {
    int n = 0;
    for (int i = from; i < length && message[i] != 0 && n < text_size - 1; ++i) {
        const uint8_t c = message[i];
        text[n++] = c >= 0x20 && c < 0x7F ? char(c) : '.';
    }
    text[n] = '\0';
    if (n == text_size - 1 && from + n < length && message[from + n] != 0 && n >= 3) {
        std::memcpy(text + n - 3, "...", 3);
    }
}

// The registered names message: the match of each name stays, its
// password's digest (every second quoted text) does not.
void registered_names_text(const uint8_t* message, int length, char* text, int text_size) {
    int n = 0, quoted = 0;
    bool inside = false;
    auto put = [&](const char* s) {
        while (*s != '\0' && n < text_size - 1) text[n++] = *s++;
    };
    for (int i = 1; i < length && message[i] != 0 && n < text_size - 1; ++i) {
        const char c = char(message[i]);
        const bool digest = quoted % 2 == 1;
        if (c == '"') {
            if (inside) quoted += 1;
            inside = !inside;
            if (!digest) text[n++] = c;
            else if (!inside) put(kSentSecret);
            continue;
        }
        if (inside && digest) continue;
        text[n++] = c >= 0x20 && c < 0x7F ? c : '.';
    }
    text[n] = '\0';
}

SentRecord& next_slot(Module& m) {
    SentLog& log = m.sent_log;
    SentRecord& r = log.slots[log.count % kSentLogSlots];
    log.count += 1;
    r.number = log.count;
    r.at = m.platform.tick();
    return r;
}

}  // namespace

const char* describe_server_message(const uint8_t* message, int length, char* text, int text_size) {
    text[0] = '\0';
    if (message == nullptr || length <= 0) return "empty";
    const uint8_t kind = message[0];
    switch (kind) {
        case shared::kScreenshotReportKind:
            readable(message, length, 1, text, text_size);
            return "screenshot report";
        case 'A':
            readable(message, length, 1, text, text_size);
            return message[1] == '[' ? "binding search answer" : "relayed console line";
        case 'B': {
            for (const PrefixKind& p : kRequestKinds) {
                const size_t n = std::strlen(p.prefix);
                if (size_t(length) >= n && std::memcmp(message, p.prefix, n) == 0) {
                    readable(message, length, int(n), text, text_size);
                    return p.kind;
                }
            }
            if (length >= 2 && message[1] == shared::kLastCheckStatusSubkind) {
                if (length >= 6) {
                    const uint32_t status = uint32_t(message[2]) | uint32_t(message[3]) << 8 |
                                            uint32_t(message[4]) << 16 | uint32_t(message[5]) << 24;
                    format_bounded(text, size_t(text_size), "%lu", static_cast<unsigned long>(status));
                }
                return "last check status";
            }
            if (const char* name = length >= 2 ? scan_display_name(message[1]) : nullptr) {
                readable(message, length, 2, text, text_size);
                return name;
            }
            readable(message, length, 1, text, text_size);
            return "answer";
        }
        case shared::kPackageArrivedKind: return "package arrived";
        case shared::kAcknowledgementKind:
            readable(message, length, 1, text, text_size);
            return "version acknowledgement";
        case shared::kAgentPackageRequest:
        case shared::kClientPackageRequest:
            readable(message, length, 1, text, text_size);
            return kind == shared::kAgentPackageRequest ? "agent package request" : "client package request";
        case shared::kScreenshotHeaderKind:
            readable(message, length, 1, text, text_size);
            return "screenshot upload header";
        case shared::kScreenshotPieceKind:
            if (length >= 3) format_bounded(text, size_t(text_size), "piece %u", unsigned(message[1]) << 8 | message[2]);
            return "screenshot piece";
        case shared::kIdentifierAnswerKind:
            readable(message, length, 5, text, text_size);
            return "player identifier";
        case shared::kCvarViolationReportKind:
            readable(message, length, 1, text, text_size);
            return "cvar violation report";
        case shared::kCvarReportKind:
            readable(message, length, 1, text, text_size);
            return "cvar report";
        case shared::kPieceRequestKind:
            readable(message, length, 1, text, text_size);
            return "file piece request";
        case shared::kDistressKind:
            readable(message, length, 1, text, text_size);
            return "distress report";
        case shared::kNameListKind:
            readable(message, length, 1, text, text_size);
            return "cvar name list";
        case shared::kRegisteredNamesKind:
            registered_names_text(message, length, text, text_size);
            return "registered names";
        case shared::kStatusReplyKind:
            readable(message, length, 1, text, text_size);
            return "status";
        case 'U':
            readable(message, length, 1, text, text_size);
            return "kick vote";
        case 'V':
            // A finding names its scan's selector, then the signature's number.
            if (length >= 3 && scan_display_name(message[1]) != nullptr && message[2] >= '0' && message[2] <= '9') {
                readable(message, length, 2, text, text_size);
                return "scan finding";
            }
            readable(message, length, 1, text, text_size);
            return "remote console line";
        default:
            readable(message, length, 0, text, text_size);
            return "other";
    }
}

uint32_t record_server_message(Module& m, const uint8_t* message, int length, SentState state) {
    SentLog& log = m.sent_log;
    // An upload is many pieces, its header sent again and again: one record
    // each, so that they do not push everything else out of the list.
    const bool piece = length >= shared::kScreenshotPieceHeader && message[0] == shared::kScreenshotPieceKind;
    if (log.count > 0 && (piece || message[0] == shared::kScreenshotHeaderKind)) {
        char text[kSentTextLength + 1];
        const char* kind = describe_server_message(message, length, text, sizeof text);
        const uint32_t number = piece ? log.upload_record : log.header_record;
        SentRecord& last = log.slots[(number - 1 + kSentLogSlots) % kSentLogSlots];
        const bool same = number != 0 && last.number == number && last.state == state &&
                          std::strcmp(last.kind, kind) == 0 &&
                          (piece ? log.upload_kind == message[3] : std::strcmp(last.text, text) == 0);
        if (same) {
            last.repeats += 1;
            last.size += length;
            last.at = m.platform.tick();
            if (piece) format_bounded(last.text, sizeof last.text, "%lu pieces, the last %s", (unsigned long)last.repeats, text);
            return last.number;
        }
    }
    SentRecord& r = next_slot(m);
    r.repeats = 1;
    format_bounded(r.to, sizeof r.to, "server %s", m.host_server_text);
    r.state = state;
    r.size = length;
    copy_bounded(r.kind, describe_server_message(message, length, r.text, sizeof r.text), sizeof r.kind - 1);
    if (piece) {
        log.upload_record = r.number;
        log.upload_kind = message[3];
    } else if (message[0] == shared::kScreenshotHeaderKind) {
        log.header_record = r.number;
    }
    return r.number;
}

void mark_sent_message(Module& m, uint32_t number, bool transmitted) {
    if (number == 0) return;
    SentRecord& r = m.sent_log.slots[(number - 1) % kSentLogSlots];
    if (r.number != number) return;  // long since overwritten
    r.state = transmitted ? SentState::sent : SentState::dropped;
    r.at = m.platform.tick();
}

void record_master_datagram(Module& m, const char* to, const char* kind, const char* text, int size) {
    SentRecord& r = next_slot(m);
    r.repeats = 1;
    format_bounded(r.to, sizeof r.to, "master %s", to);
    r.state = SentState::sent;
    r.size = size;
    copy_bounded(r.kind, kind, sizeof r.kind - 1);
    copy_bounded(r.text, text, kSentTextLength);
}

void print_sent_log(Module& m) {
    const SentLog& log = m.sent_log;
    if (log.count == 0) {
        console_print(m, 0, "Nothing sent yet");
        return;
    }
    const uint32_t kept = log.count < uint32_t(kSentLogSlots) ? log.count : uint32_t(kSentLogSlots);
    const uint32_t now = m.platform.tick();
    console_print(m, 0, "The last %lu of %lu messages sent:", static_cast<unsigned long>(kept),
                  static_cast<unsigned long>(log.count));
    for (uint32_t i = log.count - kept; i < log.count; ++i) {
        const SentRecord& r = log.slots[i % kSentLogSlots];
        const unsigned long ago = static_cast<unsigned long>(elapsed_ticks(now, r.at)) / 100;
        const char* state = r.state == SentState::waiting ? " waiting" : r.state == SentState::dropped ? " dropped" : "";
        char times[24] = "";
        if (r.repeats > 1 && std::strcmp(r.kind, "screenshot piece") != 0) {
            format_bounded(times, sizeof times, " (%lu times)", static_cast<unsigned long>(r.repeats));
        }
        console_print(m, 0, "#%lu %lu.%lus ago%s to %s: %s%s, %d bytes%s%s", static_cast<unsigned long>(r.number),
                      ago / 10, ago % 10, state, r.to, r.kind, times, int(r.size), r.text[0] != '\0' ? ": " : "",
                      r.text);
    }
}

}  // namespace kx
