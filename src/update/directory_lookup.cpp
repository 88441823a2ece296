/*
 * Searches the directory held in the module state and copies matches into the caller's storage,
 * bounding each loop by both the stored count and the array's capacity.
 */
#include "update/directory_lookup.h"

#include "master/directory_types.h"
#include "util/text.h"

namespace kx {

bool find_version_record(Module& m, ModuleKind kind, int32_t version, VersionRecord& out) {
    // Clearing bit 0x20 makes an ASCII letter upper case: 'w' (0x77) becomes 'W' (0x57).
    const char platform = static_cast<char>(m.platform.platform_letter() & ~0x20);
    const int table = file_table_index(kind == ModuleKind::agent ? 'A' : 'C', platform);
    if (table < 0) return false;
    const Directory& directory = m.master.directory;
    for (int e = 0; e < directory.count && e < kMaxDirectoryEntries; ++e) {
        const FileTable& files = directory.entries[e].file_tables[table];
        for (int r = 0; r < files.count && r < kMaxFileRecords; ++r) {
            const FileRecord& record = files.records[r];
            if (record.version != version) continue;
            // The first match ends the search, so out is written once and keeps its old contents
            // when false is returned.
            out.size = record.value;
            digest_from_hex(out.whole.digest, record.digest_1);
            digest_from_hex(out.without_first.digest, record.digest_2);
            return true;
        }
    }
    return false;
}

int distress_masters(Module& m, MasterAddress (&out)[kMaxDistressMasters]) {
    const Directory& directory = m.master.directory;
    int n = 0;
    for (int e = 0; e < directory.count && e < kMaxDirectoryEntries && n < kMaxDistressMasters; ++e) {
        const DirectoryEntry& entry = directory.entries[e];
        // A skipped entry does not advance n, so the results fill out from 0 without gaps.
        if (entry.number == 0 || entry.number == 1) continue;
        copy_bounded(out[n].address, entry.address, sizeof out[n].address - 1);
        out[n].port = entry.port;
        ++n;
    }
    return n;
}

}  // namespace kx
