// The game process's memory as a game server may see it: the byte patterns
// searched in the code of the loaded modules, a slice at a time, and the
// digest of a range of that code. Only code that every copy of the game
// holds alike is read for a server (executable, not writable, mapped from
// a module's file, inside that module): the heap, stacks and
// data hold the player's passwords and keys, and a server that could
// digest or match a few bytes of them at a time would read them. Memory is
// copied through the platform, which cannot fault.
#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "kestrix/shared_values.h"
#include "protection/pattern_search.h"
#include "protection/scan_engine.h"
#include "util/digest.h"
#include "util/text.h"
#include "util/ticks.h"

namespace kx {

namespace {

// Work of the pattern search (units of find_pattern, a third of a nanosecond
// each) between looks at the slice's clock, so that no set of patterns holds
// a call much past the slice's end.
constexpr int64_t kSearchWorkGrain = 16 * 1024;
// A finding's own cost: its text and the check whether it was told.
constexpr int64_t kFindingWork = 1024;
// The search's work in one minute, whatever scans ask for it: about a
// tenth of a second of one core.
constexpr int64_t kPatternWorkPerMinute = int64_t(256) * 1024 * 1024;
constexpr int32_t kPatternMinuteMs = 60000;

// Readable or not: code left execute-only is read through the platform all
// the same, or a cheat would hide by dropping the read right.
bool is_code(const MemoryRegion& region) { return region.executable && !region.writable && region.image; }

// The module that a code region lies in whole, or null: what is not a
// module's code is never read for a server.
const ModuleRecord* code_owner(const ProtectionState& p, const MemoryRegion& region) {
    if (!is_code(region) || region.size == 0) return nullptr;
    const ModuleRecord* owner = module_at(p, region.start);
    if (owner == nullptr) return nullptr;
    const uintptr_t room = owner->module.mapped_size - (region.start - owner->module.base);
    return region.size <= room ? owner : nullptr;
}

// True while this minute's work is spent; a new minute brings the whole
// allowance back.
bool pattern_work_spent(ScanContext& c) {
    ProtectionState& p = c.m.scans;
    const uint32_t now = c.m.platform.tick();
    if (!p.pattern_minute_started || elapsed_ticks(now, p.pattern_minute_tick) >= kPatternMinuteMs) {
        p.pattern_minute_started = true;
        p.pattern_minute_tick = now;
        p.pattern_work_left = kPatternWorkPerMinute;
    }
    return p.pattern_work_left <= 0;
}

void spend_pattern_work(ScanContext& c, int64_t work) {
    c.m.scans.pattern_work_left -= work;
    spend(c, work);
}

}  // namespace

bool list_regions(ScanContext& c) {
    ProtectionState& p = c.m.scans;
    ScanRun& run = c.run;
    // run.offset: 0 to start, 1 while the platform lists.
    const bool fresh = run.offset == 0 || p.region_lister != &run;
    if (fresh) p.tables_generation += 1;
    run.offset = 1;
    p.region_lister = &run;
    const ListingPart part = c.m.platform.memory_regions_part(p.regions, fresh, c.deadline);
    spend(c, kListingPartUnits);
    if (part == ListingPart::more) return false;
    p.region_lister = nullptr;
    p.tables_generation += 1;
    return true;
}

bool search_memory(ScanContext& c) {
    ProtectionState& p = c.m.scans;
    ScanRun& run = c.run;
    const int longest = p.signatures.longest_pattern();
    if (longest == 0) return true;
    const size_t overlap = size_t(longest - 1);
    if (p.buffer.size() < kScanChunk + shared::kMaxPatternBytes) p.buffer.resize(kScanChunk + shared::kMaxPatternBytes);
    const std::vector<Signature>& signatures = p.signatures.items();
    char detail[kFindingDetailSize];
    // Other scans use the buffer between slices: each slice reads its chunk again.
    bool loaded = false;
    size_t got = 0;
    size_t starts = 0;
    int64_t work = kSearchWorkGrain;
    while (run.item < p.regions.size()) {
        if (slice_spent(c) || pattern_work_spent(c)) return false;
        const MemoryRegion& region = p.regions[run.item];
        const ModuleRecord* owner = code_owner(p, region);
        if (owner == nullptr || run.offset >= region.size) {
            if (owner != nullptr) run.regions += 1;
            run.item += 1;
            run.offset = 0;
            run.pattern = 0;
            run.position = 0;
            continue;
        }
        // This chunk, and enough of the next to hold a pattern that starts
        // in it.
        const uintptr_t left = region.size - uintptr_t(run.offset);
        const size_t chunk = left < kScanChunk ? size_t(left) : kScanChunk;
        const size_t extra = std::min<uintptr_t>(overlap, left - chunk);
        const uintptr_t address = region.start + uintptr_t(run.offset);
        if (!loaded) {
            got = c.m.platform.read_memory(address, p.buffer.data(), chunk + extra);
            spend(c, int64_t(chunk));
            starts = got < chunk ? got : chunk;
            loaded = true;
        }
        const char* owner_name = file_name_of(owner->module.path);
        while (run.pattern < signatures.size()) {
            const Signature& s = signatures[run.pattern];
            if (s.kind == SignatureKind::pattern && (s.name[0] == '\0' || equals_ignore_case(owner_name, s.name)) &&
                run.position < starts) {
                const int64_t before = work;
                const size_t found = find_pattern(p.buffer.data(), got, run.position, starts, s, work);
                spend_pattern_work(c, before - work);
                if (found != kNoMatch) {
                    // Where in the module, never where in the process.
                    format_bounded(detail, sizeof detail, "%" PRIxPTR " %s", address + found - owner->module.base,
                                   owner->module.path);
                    report_finding(c, ScanStage::search_memory, s.id, shared::kFindingPattern, detail);
                    work -= kFindingWork;
                    spend_pattern_work(c, kFindingWork);
                }
                if (work <= 0) {
                    if (slice_spent(c) || pattern_work_spent(c)) return false;
                    work = kSearchWorkGrain;
                }
                if (run.position < starts) continue;
            }
            run.pattern += 1;
            run.position = 0;
        }
        run.bytes += starts;
        // An unreadable page ends what the region shows.
        run.offset = got < chunk ? region.size : run.offset + chunk;
        run.pattern = 0;
        run.position = 0;
        loaded = false;
    }
    return true;
}

void finish_memory_digest(ScanContext& c) {
    ProtectionState& p = c.m.scans;
    char argument[kScanArgumentSize];
    copy_bounded(argument, c.run.job.argument, sizeof argument - 1);
    char* rest = nullptr;
    const uint64_t offset = std::strtoull(argument, &rest, 16);
    const long long asked = std::strtoll(rest, &rest, 10);
    while (*rest == ' ') ++rest;
    const char* module_name = rest;  // empty: from the host's base address
    uintptr_t base = 0;
    if (module_name[0] != '\0') {
        for (const ModuleRecord& record : p.modules) {
            if (!equals_ignore_case(file_name_of(record.module.path), module_name)) continue;
            base = record.module.base;
            break;
        }
    } else {
        base = c.host != nullptr ? uintptr_t(c.host->base_address) : 0;
        // A host that names no base: the game's program, which the loader lists first.
        if (base == 0 && !p.modules.empty()) base = p.modules.front().module.base;
    }
    // One answer for every range refused, whatever lies there or does not.
    bool digested = false;
    if (base != 0 && asked >= shared::kMinMemoryDigestLength && asked <= shared::kMaxMemoryDigestLength &&
        offset <= uint64_t(UINTPTR_MAX - base)) {
        const size_t length = size_t(asked);
        const uintptr_t address = base + uintptr_t(offset);
        // The map as listed after the modules (the stage before): a library
        // unloaded since may have left its addresses to the heap.
        for (const MemoryRegion& region : p.regions) {
            if (address < region.start || address - region.start >= region.size) continue;
            if (code_owner(p, region) == nullptr || length > region.size - (address - region.start)) break;
            if (p.buffer.size() < length) p.buffer.resize(length);
            digested = c.m.platform.read_memory(address, p.buffer.data(), length) == length;
            spend(c, int64_t(length));
            break;
        }
    }
    char text[kScanArgumentSize + 80];
    format_bounded(text, sizeof text, "%" PRIx64 " %lld ", offset, asked);
    if (digested) {
        DigestState digest;
        append_bounded(text, sizeof text, "%s", digest_hex(digest_of(digest, p.buffer.data(), size_t(asked), 0)));
    } else {
        append_bounded(text, sizeof text, "%s", shared::kScanRefused);
    }
    if (module_name[0] != '\0') append_bounded(text, sizeof text, " %s", module_name);
    send_scan_result(c.m, c.host, c.run.job.selector, text);
}

}  // namespace kx
