// The modules the loader put before the program's own dependencies, with
// the MD5 of each file: information for the server, never a finding, since
// honest overlays and tools (MangoHud, gamemode) are preloaded too and a
// server tells them apart by digest. The loader's list is read, not the
// environment, which a preloaded library may have cleared.
#include <cinttypes>
#include <cstring>

#include "kestrix/shared_values.h"
#include "protection/scan_engine.h"
#include "util/text.h"

namespace kx {

bool check_preload(ScanContext& c) {
    for (const ModuleRecord& record : c.m.scans.modules) {
        if (record.module.preloaded) c.run.items += 1;
    }
    spend(c, int64_t(c.m.scans.modules.size()) * 16);
    return true;
}

void finish_preload_list(ScanContext& c) {
    char lines[shared::kMaxMessageLength - 40] = {};
    char line[kScanPathSize + 64];
    char hex[33];
    int listed = 0;
    for (const ModuleRecord& record : c.m.scans.modules) {
        if (!record.module.preloaded) continue;
        digest_text(record, hex);
        // The file name only: the folder may name the player.
        format_bounded(line, sizeof line, "\n%" PRIu64 " %s %s", record.file_size, hex,
                       file_name_of(record.module.path));
        if (std::strlen(lines) + std::strlen(line) >= sizeof lines) break;
        append_bounded(lines, sizeof lines, "%s", line);
        listed += 1;
    }
    char text[shared::kMaxMessageLength - 2];
    format_bounded(text, sizeof text, "%d %d%s", c.run.items, listed, lines);
    send_scan_result(c.m, c.host, c.run.job.selector, text);
}

}  // namespace kx
