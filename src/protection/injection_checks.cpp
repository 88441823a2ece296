// A sign of tracing that needs no signature: a debugger or tracer attached
// now or seen attached since start-up, with whether the system would let
// another process attach at all.
#include "kestrix/shared_values.h"
#include "protection/scan_engine.h"
#include "util/text.h"

namespace kx {

bool remember_tracer(ProtectionState& p, const TracerState& now) {
    if (!now.attached) return false;
    const bool fresh = !p.tracer_seen || p.tracer_remembered.process_id != now.process_id;
    p.tracer_seen = true;
    p.tracer_remembered = now;
    return fresh;
}

bool check_tracer(ScanContext& c) {
    ProtectionState& p = c.m.scans;
    const TracerState tracer = c.m.platform.tracer();
    remember_tracer(p, tracer);
    // 1 attached now, 2 attached earlier and gone, 0 never seen, -1 unknown.
    c.run.tracer_state = tracer.attached ? 1 : p.tracer_seen ? 2 : !tracer.known ? -1 : 0;
    c.run.tracer_dumpable = tracer.dumpable;
    c.run.tracer_restriction = tracer.ptrace_restriction;
    if (p.tracer_seen) {
        const TracerState& seen = p.tracer_remembered;
        char detail[kScanNameSize + 16];
        format_bounded(detail, sizeof detail, "%u %s", unsigned(seen.process_id),
                       seen.name[0] != '\0' ? seen.name : "-");
        report_finding(c, ScanStage::tracer, 0, shared::kFindingTracer, detail);
    }
    spend(c, kListingUnits);
    return true;
}

void finish_tracer_check(ScanContext& c) {
    char text[48];
    format_bounded(text, sizeof text, "%d %d %d", c.run.tracer_state, c.run.tracer_dumpable, c.run.tracer_restriction);
    send_scan_result(c.m, c.host, c.run.job.selector, text);
}

}  // namespace kx
