// Signs of tracing and injection that need no signature: a debugger or
// tracer attached, and anonymous memory that is writable and executable at
// once (code written at run time).
#include <cinttypes>

#include "kestrix/shared_values.h"
#include "protection/scan_engine.h"
#include "util/text.h"

namespace kx {

bool check_tracer(ScanContext& c) {
    const TracerState tracer = c.m.platform.tracer();
    c.run.items = !tracer.known ? -1 : tracer.attached ? 1 : 0;
    if (tracer.attached) {
        char detail[kScanNameSize + 16];
        format_bounded(detail, sizeof detail, "%u %s", unsigned(tracer.process_id),
                       tracer.name[0] != '\0' ? tracer.name : "-");
        report_finding(c, ScanStage::tracer, 0, shared::kFindingTracer, detail);
    }
    spend(c, kListingUnits);
    return true;
}

bool check_writable_code(ScanContext& c) {
    char detail[64];
    for (const MemoryRegion& region : c.m.scans.regions) {
        if (!region.anonymous || !region.writable || !region.executable) continue;
        c.run.regions += 1;
        format_bounded(detail, sizeof detail, "%" PRIxPTR " %" PRIuPTR, region.start, region.size);
        report_finding(c, ScanStage::writable_code, 0, shared::kFindingWritableCode, detail);
    }
    spend(c, int64_t(c.m.scans.regions.size()) * 16);
    return true;
}

}  // namespace kx
