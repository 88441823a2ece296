// The scans' schedule and slicing. A requested scan waits its turn (at most
// kMaxWaitingScans wait); the work pass's timers start the schedule's quick
// checks (8-second timer), its module scan and its memory scan. The work
// itself runs in slices, one on each ca call while the host is on a game
// server (the cycle's server watch), to the requested scan when there is
// one: at most about a millisecond, and a byte budget that grows with
// kx_Sleep.
#include <cinttypes>
#include <cstring>

#include "kestrix/shared_values.h"
#include "protection/scan_engine.h"
#include "protection/scans.h"
#include "server/send_queue.h"
#include "util/text.h"
#include "util/ticks.h"
#include "host/step_timer.h"

namespace kx {

namespace {

using S = ScanStage;

// The plans, by selector; each ends with finish.
constexpr S kModulesPlan[] = {S::list_modules, S::hash_modules, S::match_modules, S::finish};
// The schedule's module scan compares the modules' code with their files too.
constexpr S kScheduledModulesPlan[] = {S::list_modules, S::hash_modules, S::match_modules,
                                       S::list_regions, S::compare_code, S::finish};
constexpr S kCodeDiffPlan[] = {S::list_modules, S::list_regions, S::compare_code, S::finish};
constexpr S kModuleListPlan[] = {S::list_modules, S::hash_modules, S::finish};
constexpr S kMemoryPlan[] = {S::list_modules, S::list_regions, S::search_memory, S::finish};
constexpr S kTracerPlan[] = {S::tracer, S::finish};
constexpr S kPreloadPlan[] = {S::list_modules, S::hash_modules, S::preload, S::finish};
constexpr S kUnbackedCodePlan[] = {S::list_modules, S::list_regions, S::unbacked_code, S::finish};
constexpr S kInterposedPlan[] = {S::list_modules, S::interposed, S::hash_modules, S::finish};
constexpr S kProcessesPlan[] = {S::list_processes, S::check_processes, S::finish};
constexpr S kAllPlan[] = {S::list_modules, S::hash_modules, S::match_modules, S::list_regions, S::search_memory,
                          S::tracer,       S::finish};
constexpr S kMemoryDigestPlan[] = {S::list_modules, S::list_regions, S::finish};
constexpr S kFolderPlan[] = {S::list_folder, S::check_folder, S::finish};
constexpr S kFinishPlan[] = {S::finish};
// The schedule's quick checks (its module and memory scans use the plans
// of 7 and 16).
constexpr char kQuickChecks = 'q';
constexpr S kQuickPlan[] = {S::tracer, S::finish};

constexpr int64_t kSliceUnits = 384 * 1024;  // bytes at the default kx_Sleep of 60 ms
constexpr int32_t kSliceSleepBase = 60;
constexpr int64_t kMaxSliceUnits = 4 * kSliceUnits;
constexpr uint64_t kSliceMicroseconds = 600;  // the slice's share of one ca call, with one chunk past it

constexpr int32_t kScanStepLimitMs = 10;
constexpr int32_t kTracerWatchMs = 1000;
// A cheat that arrives mid-game is told within 10 s by the quick checks and
// within a minute by the module and pattern scans (each period plus the
// scan's own slices); the slices keep every ca call within its bounds.
constexpr int32_t kQuickPeriodMs = 8000;      // ProtectionInbox::scan_tick
constexpr int32_t kModulePeriodMs = 45000;
constexpr int32_t kMemoryPeriodMs = 45000;

const S* plan_of(char selector) {
    switch (selector) {
        case shared::kScanModules: return kModulesPlan;
        case shared::kScanModuleList:
        case shared::kScanModuleFacts: return kModuleListPlan;
        case shared::kScanMemory: return kMemoryPlan;
        case shared::kScanTracer: return kTracerPlan;
        case shared::kScanPreload: return kPreloadPlan;
        case shared::kScanCodeDiff: return kCodeDiffPlan;
        case shared::kScanWritableCode: return kUnbackedCodePlan;
        case shared::kScanProcesses: return kProcessesPlan;
        case shared::kScanInterposed: return kInterposedPlan;
        case shared::kScanAll: return kAllPlan;
        case shared::kScanMemoryDigest: return kMemoryDigestPlan;
        case shared::kScanFolder: return kFolderPlan;
        case kQuickChecks: return kQuickPlan;
        default: return kFinishPlan;
    }
}

void start_run(ScanRun& run, const ScanJob& job) {
    end_run(run);
    run.active = true;
    run.job = job;
    run.plan = !job.requested && job.selector == shared::kScanModules ? kScheduledModulesPlan : plan_of(job.selector);
}

void start_scheduled(ProtectionState& p, char selector) {
    ScanJob job;
    job.selector = selector;
    start_run(p.scheduled, job);
}

void finish_requested(ScanContext& c) {
    ScanRun& run = c.run;
    ProtectionState& p = c.m.scans;
    char text[160];
    switch (run.job.selector) {
        case shared::kScanModules:
        case shared::kScanModuleList:
        case shared::kScanModuleFacts: finish_module_scan(c); return;
        case shared::kScanMemoryDigest: finish_memory_digest(c); return;
        case shared::kScanDriveText:
        case shared::kScanDriveDigest: finish_drive_fingerprint(c); return;
        case shared::kScanFolder: finish_folder_listing(c); return;
        case shared::kScanMemory:
            format_bounded(text, sizeof text, "%d %" PRIu64 " %d", run.regions, run.bytes, run.findings);
            break;
        case shared::kScanTracer: finish_tracer_check(c); return;
        case shared::kScanPreload: finish_preload_list(c); return;
        case shared::kScanCodeDiff: finish_code_diff(c); return;
        case shared::kScanWritableCode: finish_unbacked_code(c); return;
        case shared::kScanInterposed: finish_interposed(c); return;
        case shared::kScanProcesses:
            if (c.m.settings.system_reader == 0) {
                copy_bounded(text, shared::kScanOff, sizeof text - 1);
            } else {
                format_bounded(text, sizeof text, "%d %d", run.items, run.findings);
            }
            break;
        case shared::kScanDriver: copy_bounded(text, shared::kScanDriverAnswer, sizeof text - 1); break;
        case shared::kScanAll:
            format_bounded(text, sizeof text, "%d %d %" PRIu64 " %d", run.modules, run.regions, run.bytes,
                           run.findings);
            break;
        case shared::kScanSignatureSummary: {
            char digest[33];
            p.signatures.summary_digest(digest);
            format_bounded(text, sizeof text, "%d %d %d %d %s", int(p.signatures.items().size()),
                           p.signatures.count(SignatureKind::digest), p.signatures.count(SignatureKind::name),
                           p.signatures.count(SignatureKind::pattern), digest);
            break;
        }
        default: return;
    }
    send_scan_result(c.m, c.host, run.job.selector, text);
}

void finish_scheduled(ScanContext& c, uint32_t now) {
    ProtectionState& p = c.m.scans;
    switch (c.run.job.selector) {
        case kQuickChecks: p.quick_due = false; break;
        case shared::kScanModules:
            p.modules_due = false;
            p.modules_ever = true;
            p.modules_tick = now;
            break;
        case shared::kScanMemory:
            p.memory_due = false;
            p.memory_ever = true;
            p.memory_tick = now;
            break;
        default: break;
    }
}

bool run_stage(ScanContext& c, ScanStage stage) {
    switch (stage) {
        case S::list_modules: return list_modules(c);
        case S::hash_modules: return hash_modules(c);
        case S::match_modules: return match_modules(c);
        case S::list_regions: return list_regions(c);
        case S::search_memory: return search_memory(c);
        case S::tracer: return check_tracer(c);
        case S::preload: return check_preload(c);
        case S::unbacked_code: return list_unbacked_code(c);
        case S::compare_code: return compare_code(c);
        case S::list_processes: return list_processes(c);
        case S::check_processes: return check_processes(c);
        case S::list_folder: return list_folder(c);
        case S::check_folder: return check_folder(c);
        case S::interposed: return check_interposed(c);
        case S::finish: return true;
    }
    return true;
}

// Works on the run until the slice is spent or the scan is done.
void run_slice(ScanContext& c, uint32_t now) {
    ScanRun& run = c.run;
    for (;;) {
        const ScanStage stage = run.plan[run.stage];
        if (stage == S::finish) {
            if (run.job.requested) {
                finish_requested(c);
            } else {
                finish_scheduled(c, now);
            }
            end_run(run);
            return;
        }
        if (!run_stage(c, stage)) return;
        run.stage += 1;
        run.item = 0;
        run.offset = 0;
        run.pattern = 0;
        run.position = 0;
        if (slice_spent(c)) return;
    }
}

ScanContext slice_context(Module& m, HostInterface* host, ScanRun& run) {
    int64_t units = kSliceUnits * m.settings.sleep_ms / kSliceSleepBase;
    if (units > kMaxSliceUnits) units = kMaxSliceUnits;
    if (units < 1) units = 1;
    return ScanContext{m, host, run, units, m.platform.microseconds() + kSliceMicroseconds};
}

void report_startup_findings(Module& m, HostInterface* host) {
    ProtectionState& p = m.scans;
    char text[shared::kMaxMessageLength];
    for (int i = 0; i < p.startup_count; ++i) {
        const StartupFinding& f = p.startup[i];
        if (already_reported(p, f.selector, 0, f.kind, f.detail)) continue;
        format_bounded(text, sizeof text, shared::kScanFindingFormat, shared::kScanFindingKind, f.selector, 0, f.kind,
                       f.detail);
        queue_message(m, host, text, static_cast<int>(std::strlen(text)) + 1, 2);
    }
}

}  // namespace

bool is_scan_selector(char selector) {
    for (char known : shared::kScanSelectors) {
        if (known == selector) return true;
    }
    return false;
}

void store_signature_records(Module& m, HostInterface* host, int length, const uint8_t* data) {
    if (data == nullptr || length <= 0) return;
    const SignatureUpdate update = m.scans.signatures.apply(reinterpret_cast<const char*>(data), length);
    char text[shared::kMaxMessageLength];
    format_bounded(text, sizeof text, shared::kSignatureAnswerFormat, shared::kScanAnswerKind,
                   shared::kScanSignatureAnswer, update.held, update.refused);
    append_bounded(text, sizeof text, "%s", update.reasons);
    queue_message(m, host, text, static_cast<int>(std::strlen(text)) + 1, 2);
    // New signatures: the schedule looks for them soon.
    if (update.held > 0) {
        m.scans.modules_due = true;
        m.scans.memory_due = m.scans.signatures.longest_pattern() > 0;
    }
}

void request_scan(Module& m, HostInterface* host, char selector, const char* argument) {
    ProtectionState& p = m.scans;
    if (!is_scan_selector(selector)) return;
    if (p.waiting_count >= kMaxWaitingScans) {
        send_scan_result(m, host, selector, shared::kScanBusy);
        return;
    }
    ScanJob& job = p.waiting[p.waiting_count++];
    job = ScanJob{};
    job.selector = selector;
    job.requested = true;
    copy_bounded(job.argument, argument, sizeof job.argument - 1);
    job.argument_cut = std::strlen(argument) >= sizeof job.argument;
}

void run_startup_scan(Module& m) {
    KX_STEP("start-up scan");
    ProtectionState& p = m.scans;
    ScanRun run;
    run.active = true;
    run.job.selector = kQuickChecks;
    run.plan = kQuickPlan;
    run.startup = true;
    ScanContext c{m, m.host, run, INT64_MAX, UINT64_MAX};
    p.startup_count = 0;
    try {
        run_slice(c, m.platform.tick());
    } catch (...) {
    }
    end_run(run);
}

void run_protection_scans(Module& m, HostInterface* host, uint32_t t0) {
    KX_STEP("scan schedule");
    ProtectionState& p = m.scans;
    // Cheap (one small /proc file): often enough to see a tracer that
    // attaches, injects and leaves; one seen goes out on the next slice.
    if (!p.tracer_watched || elapsed_ticks(t0, p.tracer_tick) >= kTracerWatchMs) {
        p.tracer_watched = true;
        p.tracer_tick = t0;
        if (remember_tracer(p, m.platform.tracer())) p.quick_due = true;
    }
    const bool keyed = link_keyed(m);
    if (keyed && !p.startup_reported) {
        report_startup_findings(m, host);
        p.startup_reported = true;
    }
    if (elapsed_ticks(t0, m.protection.scan_tick) >= kQuickPeriodMs) {
        m.protection.scan_tick = t0;
        p.quick_due = true;
    }
    if (link_keyed(m) && (!p.modules_ever || elapsed_ticks(t0, p.modules_tick) >= kModulePeriodMs)) {
        p.modules_due = true;
    }
    // Scheduled findings go out enciphered only, so the schedule waits for the key.
    if (!p.scheduled.active && keyed) {
        if (p.quick_due) {
            start_scheduled(p, kQuickChecks);
        } else if (p.modules_due) {
            start_scheduled(p, shared::kScanModules);
        } else if (p.memory_due) {
            start_scheduled(p, shared::kScanMemory);
        }
    }
}

void run_scan_step(Module& m, HostInterface* host, uint32_t now) {
    KX_STEP("scan slice");
    ProtectionState& p = m.scans;
    if (!p.requested.active && p.waiting_count == 0 && !p.scheduled.active) return;
    // The server watch took its time already: no scan work on top.
    if (elapsed_ticks(m.platform.tick(), now) >= kScanStepLimitMs) return;
    try {
        if (!p.requested.active && p.waiting_count > 0) {
            start_run(p.requested, p.waiting[0]);
            p.waiting_count -= 1;
            for (int i = 0; i < p.waiting_count; ++i) p.waiting[i] = p.waiting[i + 1];
        }
        ScanRun& run = p.requested.active ? p.requested : p.scheduled;
        ScanContext c = slice_context(m, host, run);
        run_slice(c, now);
    } catch (...) {
        // Out of memory for a list: the scans give up and start afresh.
        end_run(p.requested);
        end_run(p.scheduled);
    }
}

void schedule_memory_range_scan(Module& m, uint32_t t0) {
    ProtectionState& p = m.scans;
    if (p.memory_due || p.signatures.longest_pattern() == 0) return;
    if (!p.memory_ever || elapsed_ticks(t0, p.memory_tick) >= kMemoryPeriodMs) p.memory_due = true;
}

void reset_scans_for_server(Module& m) {
    ProtectionState& p = m.scans;
    end_run(p.requested);
    end_run(p.scheduled);
    p.waiting_count = 0;
    char server[sizeof m.server_address + 8];
    format_bounded(server, sizeof server, "%s:%u", m.server_address, unsigned(m.server_port));
    p.signatures.forget_server(m.server_address[0] != '\0' ? server : "");
    for (uint64_t& key : p.reported) key = 0;
    p.reported_next = 0;
    p.startup_reported = false;
    p.modules_ever = p.memory_ever = false;
    p.quick_due = p.modules_due = p.memory_due = false;
}

}  // namespace kx
