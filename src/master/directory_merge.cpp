#include "master/directory_merge.h"

#include <cstring>

#include "host/console.h"
#include "master/name_cache.h"
#include "util/text.h"

namespace kx {

namespace {

// The order in which the tables of an incoming entry are merged.
constexpr char kMergeOrder[kFileTableCount][2] = {
    {'A', 'L'}, {'A', 'K'}, {'A', 'M'}, {'A', 'W'}, {'C', 'L'}, {'C', 'K'},
    {'C', 'M'}, {'C', 'W'}, {'S', 'L'}, {'S', 'K'}, {'S', 'M'}, {'S', 'W'},
};

constexpr const char* kUpdateNotice = "Kestrix master directory updated";
constexpr const char* kConflictNotice = "Kestrix master directory update refused: conflicting file record";

}  // namespace

int merge_file_record(FileTable& table, const FileRecord& incoming, bool apply) {
    const int count = table.count < kMaxFileRecords ? table.count : kMaxFileRecords;
    int lowest = -1;
    for (int i = 0; i < count; ++i) {
        const FileRecord& r = table.records[i];
        if (lowest < 0 || r.version < table.records[lowest].version) lowest = i;
        if (r.version != incoming.version) continue;
        const bool same = r.value == incoming.value && equals_ignore_case(r.digest_1, incoming.digest_1) &&
                          equals_ignore_case(r.digest_2, incoming.digest_2);
        return same ? kMergeNothingNew : kMergeConflict;
    }
    if (!apply) return kMergeNew;
    if (count < kMaxFileRecords) {
        table.records[count] = incoming;
        table.count = count + 1;
    } else {
        table.records[lowest] = incoming;  // a full table loses its lowest version
    }
    return kMergeNew;
}

int merge_mirror(DirectoryEntry& entry, const MirrorRecord& incoming, bool apply) {
    if (entry.mirror_count >= kMaxMergedMirrors) return kMergeNothingNew;
    for (int i = 0; i < entry.mirror_count; ++i) {
        const MirrorRecord& known = entry.mirrors[i];
        if (std::strcmp(known.address, incoming.address) == 0 || equals_ignore_case(known.name, incoming.name)) {
            return kMergeNothingNew;
        }
    }
    if (apply) entry.mirrors[entry.mirror_count++] = incoming;
    return kMergeNew;
}

int merge_directory_entry(Module& m, const DirectoryEntry& incoming, Directory& directory, bool apply) {
    fill_directory_addresses(m, directory);
    bool met = false;
    bool changed = false;
    for (int e = 0; e < directory.count && e < kMaxDirectoryEntries; ++e) {
        DirectoryEntry& entry = directory.entries[e];
        const bool same = entry.number == incoming.number;
        // Check mode visits every entry, so that a record that conflicts with
        // another server's is found too.
        if (apply && !same) continue;
        bool changed_here = false;
        if (entry.query_count > 0) {
            entry.query_count = 0;
            changed_here = true;
        }
        for (const auto& letters : kMergeOrder) {
            const int index = file_table_index(letters[0], letters[1]);
            const FileTable& from = incoming.file_tables[index];
            for (int i = 0; i < from.count && i < kMaxFileRecords; ++i) {
                const int result = merge_file_record(entry.file_tables[index], from.records[i], apply);
                if (result == kMergeConflict) return kMergeConflict;
                if (result == kMergeNew) {
                    changed_here = true;  // the table's other new records wait for a later update
                    break;
                }
            }
        }
        for (int i = 0; i < incoming.mirror_count && i < kMaxMirrors; ++i) {
            if (merge_mirror(entry, incoming.mirrors[i], apply) == kMergeNew) {
                changed_here = true;
                break;
            }
        }
        if (same) met = true;
        if (!same && !met) changed_here = false;
        changed = changed || changed_here;
    }
    if (met) return changed ? kMergeNew : kMergeNothingNew;
    if (directory.count >= kMaxDirectoryEntries) return kMergeNothingNew;
    if (apply) directory.entries[directory.count++] = incoming;
    return kMergeNew;
}

MergeOutcome merge_parsed_directory(Module& m, const Directory& parsed) {
    MergeOutcome outcome;
    Directory& directory = m.master.directory;
    for (int i = 0; i < parsed.count && i < kMaxDirectoryEntries; ++i) {
        const int result = merge_directory_entry(m, parsed.entries[i], directory, false);
        if (result == kMergeConflict) {
            console_print(m, 1, "%s", kConflictNotice);
            outcome.conflict = true;
            return outcome;
        }
        if (result == kMergeNew) {
            merge_directory_entry(m, parsed.entries[i], directory, true);
            outcome.changed = true;
        }
    }
    return outcome;
}

void print_update_notice(Module& m) { console_print(m, 0, "%s", kUpdateNotice); }

}  // namespace kx
