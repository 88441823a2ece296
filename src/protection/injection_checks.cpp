// A sign of tracing that needs no signature: a debugger or tracer attached.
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

}  // namespace kx
