// 'P' and 'X': the fingerprint of the machine's drives, the identifiers of
// its fixed drives sorted and joined by blanks, or its MD5. It leaves the
// machine only when asked for, and not at all under KX_SYSTEM 0.
#include <algorithm>
#include <string>

#include "kestrix/shared_values.h"
#include "protection/scan_engine.h"
#include "util/digest.h"
#include "util/text.h"

namespace kx {

void finish_drive_fingerprint(ScanContext& c) {
    char text[shared::kMaxMessageLength - 2];
    if (c.m.settings.system_reader == 0) {
        send_scan_result(c.m, c.host, c.run.job.selector, shared::kScanOff);
        return;
    }
    std::vector<std::string> identifiers;
    c.m.platform.drive_identifiers(identifiers);
    std::sort(identifiers.begin(), identifiers.end());
    std::string joined;
    for (const std::string& id : identifiers) {
        if (!joined.empty()) joined += ' ';
        joined += id;
    }
    if (c.run.job.selector == shared::kScanDriveDigest) {
        DigestState digest;
        copy_bounded(text, digest_hex(digest_of(digest, joined.data(), joined.size(), 0)), sizeof text - 1);
    } else {
        copy_bounded(text, joined.c_str(), sizeof text - 1);
    }
    spend(c, kListingUnits);
    send_scan_result(c.m, c.host, c.run.job.selector, text);
}

}  // namespace kx
