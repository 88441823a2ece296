// The user's other processes against the process records. Only matches
// leave the machine, never the list, and a match names the process by the
// record's own name, which the server sent; processes of other users are
// not looked at, and with KX_SYSTEM 0 none are. How many names one server
// may look for is bounded where the records are taken (signatures.cpp).
#include "kestrix/shared_values.h"
#include "protection/scan_engine.h"
#include "util/text.h"

namespace kx {

bool list_processes(ScanContext& c) {
    ProtectionState& p = c.m.scans;
    p.processes.clear();
    // Without process records there is nothing to compare.
    if (c.m.settings.system_reader != 0 && p.signatures.count(SignatureKind::process) > 0) {
        c.m.platform.user_processes(p.processes);
    }
    spend(c, kListingUnits);
    return true;
}

bool check_processes(ScanContext& c) {
    ProtectionState& p = c.m.scans;
    ScanRun& run = c.run;
    ProcessEntry entry;
    char detail[kScanNameSize + 16];
    while (run.item < p.processes.size()) {
        if (slice_spent(c)) return false;
        const uint32_t id = p.processes[run.item++];
        spend(c, kProcessUnits);
        if (!c.m.platform.process_entry(id, entry)) continue;
        run.items += 1;
        const char* program = file_name_of(entry.executable);
        for (const Signature& s : p.signatures.items()) {
            if (s.kind != SignatureKind::process) continue;
            if (!equals_ignore_case(entry.name, s.name) && !(program[0] != '\0' && equals_ignore_case(program, s.name))) {
                continue;
            }
            format_bounded(detail, sizeof detail, "%u %s", unsigned(id), s.name);
            report_finding(c, ScanStage::check_processes, s.id, shared::kFindingProcess, detail);
            break;
        }
    }
    return true;
}

}  // namespace kx
