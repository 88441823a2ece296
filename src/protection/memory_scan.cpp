// The game process's memory: the byte patterns searched in every executable
// region, a slice at a time, and the digest of a range from the host's base
// address. Memory is copied through the platform, which cannot fault.
#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "kestrix/shared_values.h"
#include "protection/pattern_search.h"
#include "protection/scan_engine.h"
#include "util/digest.h"
#include "util/text.h"

namespace kx {

bool list_regions(ScanContext& c) {
    c.m.platform.memory_regions(c.m.scans.regions);
    spend(c, kListingUnits);
    return true;
}

bool search_memory(ScanContext& c) {
    ProtectionState& p = c.m.scans;
    ScanRun& run = c.run;
    const int longest = p.signatures.longest_pattern();
    if (longest == 0) return true;
    const size_t overlap = size_t(longest - 1);
    if (p.buffer.size() < kScanChunk + shared::kMaxPatternBytes) p.buffer.resize(kScanChunk + shared::kMaxPatternBytes);
    char detail[kFindingDetailSize];
    while (run.item < p.regions.size()) {
        if (slice_spent(c)) return false;
        const MemoryRegion& region = p.regions[run.item];
        if (!region.readable || !region.executable || run.offset >= region.size) {
            if (region.readable && region.executable && run.offset >= region.size) run.regions += 1;
            run.item += 1;
            run.offset = 0;
            continue;
        }
        // This chunk, and enough of the next to hold a pattern that starts
        // in it.
        const uintptr_t left = region.size - uintptr_t(run.offset);
        const size_t chunk = left < kScanChunk ? size_t(left) : kScanChunk;
        const size_t extra = std::min<uintptr_t>(overlap, left - chunk);
        const uintptr_t address = region.start + uintptr_t(run.offset);
        const size_t got = c.m.platform.read_memory(address, p.buffer.data(), chunk + extra);
        spend(c, int64_t(chunk));
        const size_t starts = got < chunk ? got : chunk;
        const ModuleRecord* owner = module_at(p, address);
        const char* owner_name = owner != nullptr ? file_name_of(owner->module.path) : "";
        for (const Signature& s : p.signatures.items()) {
            if (s.kind != SignatureKind::pattern) continue;
            if (s.name[0] != '\0' && !equals_ignore_case(owner_name, s.name)) continue;
            for (size_t at = find_pattern(p.buffer.data(), got, 0, starts, s); at != kNoMatch;
                 at = find_pattern(p.buffer.data(), got, at + 1, starts, s)) {
                format_bounded(detail, sizeof detail, "%" PRIxPTR " %s", address + at,
                               owner != nullptr ? owner->module.path : "-");
                report_finding(c, ScanStage::search_memory, s.id, shared::kFindingPattern, detail);
            }
        }
        run.bytes += starts;
        // An unreadable page ends what the region shows.
        run.offset = got < chunk ? region.size : run.offset + chunk;
    }
    return true;
}

void finish_memory_digest(ScanContext& c) {
    ProtectionState& p = c.m.scans;
    char argument[kScanArgumentSize];
    copy_bounded(argument, c.run.job.argument, sizeof argument - 1);
    char* rest = nullptr;
    const uint64_t offset = std::strtoull(argument, &rest, 16);
    const long asked = std::strtol(rest, nullptr, 10);
    const size_t length = asked < 0 ? 0 : std::min<size_t>(size_t(asked), shared::kMaxMemoryDigestLength);
    uintptr_t base = c.host != nullptr ? uintptr_t(c.host->base_address) : 0;
    // A host that names no base: the game's program, which the loader lists first.
    if (base == 0 && !p.modules.empty()) base = p.modules.front().module.base;
    char text[160];
    if (p.buffer.size() < size_t(shared::kMaxMemoryDigestLength)) p.buffer.resize(shared::kMaxMemoryDigestLength);
    const size_t got = base == 0 || length == 0 ? 0 : c.m.platform.read_memory(base + uintptr_t(offset), p.buffer.data(), length);
    if (length == 0 || got < length) {
        format_bounded(text, sizeof text, "%" PRIx64 " %d %s", offset, int(length), shared::kScanUnreadable);
    } else {
        DigestState digest;
        format_bounded(text, sizeof text, "%" PRIx64 " %d %s", offset, int(length),
                       digest_hex(digest_of(digest, p.buffer.data(), length, 0)));
    }
    spend(c, int64_t(length));
    send_scan_result(c.m, c.host, c.run.job.selector, text);
}

}  // namespace kx
