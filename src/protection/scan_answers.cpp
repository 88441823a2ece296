// How the scans' findings and results leave: texts of 66 or 86 and the
// selector, queued for the game server. A requested scan tells everything it
// finds (up to a bound); the schedule tells each server a finding once.
#include <algorithm>
#include <cstring>

#include "host/console.h"
#include "host/sent_log.h"
#include "kestrix/shared_values.h"
#include "protection/scan_engine.h"
#include "server/link_key.h"
#include "server/send_queue.h"
#include "util/home_spelling.h"
#include "util/text.h"

namespace kx {

namespace {

constexpr int kFindingDelayMs = 2;
constexpr int kResultDelayMs = 3;  // behind the findings it counts

uint64_t fnv(uint64_t hash, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    return hash;
}

void queue_text(Module& m, HostInterface* host, char* text, int delay) {
    // Paths may hold anything; the far end reads lines and blanks.
    for (char* p = text + 2; *p != '\0'; ++p) {
        if (static_cast<unsigned char>(*p) < 32 && *p != '\n') *p = '?';
    }
    spell_home_folders(text + 2, m.player_homes, kMaxPlayerHomes);
    queue_message(m, host, text, static_cast<int>(std::strlen(text)) + 1, delay);
}

}  // namespace

bool slice_spent(ScanContext& c) { return c.units <= 0 || c.m.platform.microseconds() >= c.deadline; }

char stage_selector(ScanStage stage) {
    switch (stage) {
        case ScanStage::list_modules:
        case ScanStage::hash_modules:
        case ScanStage::match_modules: return shared::kScanModules;
        case ScanStage::list_regions:
        case ScanStage::search_memory: return shared::kScanMemory;
        case ScanStage::tracer: return shared::kScanTracer;
        case ScanStage::preload: return shared::kScanPreload;
        case ScanStage::unbacked_code: return shared::kScanWritableCode;
        case ScanStage::compare_code: return shared::kScanCodeDiff;
        case ScanStage::list_processes:
        case ScanStage::check_processes: return shared::kScanProcesses;
        case ScanStage::list_folder:
        case ScanStage::check_folder: return shared::kScanFolder;
        case ScanStage::interposed: return shared::kScanInterposed;
        case ScanStage::finish: break;
    }
    return shared::kScanAll;
}

bool link_keyed(const Module& m) { return link_key(m.link).length > 0; }

bool already_reported(ProtectionState& p, char selector, int32_t id, const char* kind, const char* detail) {
    uint64_t key = fnv(0xCBF29CE484222325ull, &selector, 1);
    key = fnv(key, &id, sizeof id);
    key = fnv(key, kind, std::strlen(kind));
    key = fnv(key, detail, std::strlen(detail));
    if (key == 0) key = 1;
    for (uint64_t known : p.reported) {
        if (known == key) return true;
    }
    p.reported[p.reported_next] = key;
    p.reported_next = (p.reported_next + 1) % kReportedFindings;
    return false;
}

void report_finding(ScanContext& c, ScanStage stage, int32_t signature_id, const char* kind, const char* found,
                    const char* told_key) {
    ScanRun& run = c.run;
    // Kept and compared as it will be sent.
    char detail[shared::kMaxMessageLength];
    copy_bounded(detail, found, sizeof detail - 1);
    spell_home_folders(detail, c.m.player_homes, kMaxPlayerHomes);
    run.findings += 1;
    const char selector = run.job.requested ? run.job.selector : stage_selector(stage);
    if (run.startup) {
        ProtectionState& p = c.m.scans;
        if (p.startup_count >= kStartupFindings) return;
        StartupFinding& kept = p.startup[p.startup_count++];
        kept.selector = selector;
        copy_bounded(kept.kind, kind, sizeof kept.kind - 1);
        copy_bounded(kept.detail, detail, sizeof kept.detail - 1);
        return;
    }
    // Keyed by the kind of scan, not the request's selector, so that what a
    // request told the schedule does not tell again: once per server and cheat.
    const char told_as = stage_selector(stage);
    char key[shared::kMaxMessageLength];
    copy_bounded(key, told_key != nullptr ? told_key : found, sizeof key - 1);
    spell_home_folders(key, c.m.player_homes, kMaxPlayerHomes);
    if (run.job.requested) {
        if (run.findings_sent >= shared::kMaxFindingsSent) return;
        run.findings_sent += 1;
        if (link_keyed(c.m)) already_reported(c.m.scans, told_as, signature_id, kind, key);
    } else if (!link_keyed(c.m) || already_reported(c.m.scans, told_as, signature_id, kind, key)) {
        return;
    }
    char text[shared::kMaxMessageLength];
    format_bounded(text, sizeof text, shared::kScanFindingFormat, shared::kScanFindingKind, selector,
                   int(signature_id), kind, detail);
    queue_text(c.m, c.host, text, kFindingDelayMs);
    // The player hears of it once the scan has read what it reads.
    console_print(c.m, 0, "Scan finding sent to the game server: %s %s", kind, detail);
}

void send_scan_result(Module& m, HostInterface* host, char selector, const char* result) {
    char text[shared::kMaxMessageLength];
    format_bounded(text, sizeof text, shared::kScanResultFormat, shared::kScanAnswerKind, selector, result);
    queue_text(m, host, text, kResultDelayMs);
    // Said after the scan has read what it reads, so nothing can step aside first.
    const char* name = scan_display_name(selector);
    if (std::strcmp(result, shared::kScanBusy) != 0) {
        console_print(m, 0, "The game server ran a scan: %s (kx_SentList shows what was sent)",
                      name != nullptr ? name : "scan");
    }
}

const char* file_name_of(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    return name;
}

const ModuleRecord* module_at(const ProtectionState& p, uintptr_t address) {
    // The last module starting at or below address, by base.
    auto after = std::upper_bound(p.module_order.begin(), p.module_order.end(), address,
                                  [&](uintptr_t at, uint32_t i) { return at < p.modules[i].module.base; });
    if (after == p.module_order.begin()) return nullptr;
    const ModuleRecord& record = p.modules[*(after - 1)];
    return address - record.module.base < record.module.mapped_size ? &record : nullptr;
}

void end_run(ScanRun& run) {
    if (run.file != nullptr) std::fclose(run.file);
    run = ScanRun{};
}

}  // namespace kx
