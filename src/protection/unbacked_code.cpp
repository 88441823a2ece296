// Executable memory that no file in a folder holds: anonymous code (a JIT,
// or code written at run time), code mapped from a memory file (memfd) and
// code whose file was deleted since. Each region goes to the server by kind
// and size only, never by address, and none is a finding on its own: every
// Mesa GL context makes writable and executable memory in honest games, so
// the server weighs the list. The module's own agent, loaded from a sealed
// memory file, is named as the module's.
#include <cinttypes>
#include <cstring>

#include "kestrix/agent.h"
#include "kestrix/shared_values.h"
#include "protection/scan_engine.h"
#include "util/text.h"

namespace kx {

namespace {

const char* unbacked_kind(const MemoryRegion& region, const ModuleRecord* agent) {
    if (agent != nullptr && region.start >= agent->module.base &&
        region.start - agent->module.base < agent->module.mapped_size) {
        return "agent";
    }
    if (region.memory_file) return "memfd";
    if (region.deleted) return "deleted";
    if (region.anonymous) return "anonymous";
    return nullptr;
}

}  // namespace

const ModuleRecord* agent_record(ScanContext& c) {
    if (c.m.agent.handle == nullptr) return nullptr;
    void* entry = c.m.platform.find_routine(c.m.agent.handle, KX_AGENT_ENTRY);
    return entry != nullptr ? module_at(c.m.scans, reinterpret_cast<uintptr_t>(entry)) : nullptr;
}

bool list_unbacked_code(ScanContext& c) {
    c.run.regions = 0;
    c.run.items = 0;
    c.run.listing.clear();
    const ModuleRecord* agent = agent_record(c);
    char line[48];
    for (const MemoryRegion& region : c.m.scans.regions) {
        if (!region.executable) continue;
        const char* kind = unbacked_kind(region, agent);
        if (kind == nullptr) continue;
        c.run.regions += 1;
        if (region.writable) c.run.items += 1;
        format_bounded(line, sizeof line, "\n%s %" PRIuPTR "%s", kind, region.size, region.writable ? " wx" : "");
        c.run.listing += line;
    }
    spend(c, int64_t(c.m.scans.regions.size()) * 16);
    return true;
}

void finish_unbacked_code(ScanContext& c) {
    char text[shared::kMaxMessageLength - 2];
    format_bounded(text, sizeof text, "%d %d", c.run.regions, c.run.items);
    // Whole lines, as many as fit.
    const std::string& listing = c.run.listing;
    size_t used = std::strlen(text);
    for (size_t start = 0; start < listing.size();) {
        size_t end = listing.find('\n', start + 1);
        if (end == std::string::npos) end = listing.size();
        if (used + (end - start) >= sizeof text) break;
        std::memcpy(text + used, listing.data() + start, end - start);
        used += end - start;
        text[used] = '\0';
        start = end;
    }
    send_scan_result(c.m, c.host, c.run.job.selector, text);
}

}  // namespace kx
