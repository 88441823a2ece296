// The user's other processes against the name signatures. Only matches
// leave the machine, never the list; processes of other users are not
// looked at, and with KX_SYSTEM 0 none are.
#include "kestrix/shared_values.h"
#include "protection/scan_engine.h"
#include "util/text.h"

namespace kx {

bool list_processes(ScanContext& c) {
    ProtectionState& p = c.m.scans;
    p.processes.clear();
    // Without name signatures there is nothing to compare.
    if (c.m.settings.system_reader != 0 && p.signatures.count(SignatureKind::name) > 0) {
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
            if (s.kind != SignatureKind::name) continue;
            if (!equals_ignore_case(entry.name, s.name) && !(program[0] != '\0' && equals_ignore_case(program, s.name))) {
                continue;
            }
            format_bounded(detail, sizeof detail, "%u %s", unsigned(id), entry.name);
            report_finding(c, ScanStage::check_processes, s.id, shared::kFindingProcess, detail);
            break;
        }
    }
    return true;
}

}  // namespace kx
