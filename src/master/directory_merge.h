// Merging directory entries that arrive (received data, imported files,
// completed master transfers) into the module's directory. Each merge runs
// in check mode first, then in apply mode; a conflicting file record stops
// the update.
#pragma once

#include "host/module.h"
#include "master/directory_types.h"

namespace kx {

// Results of the merges.
inline constexpr int kMergeConflict = -1;
inline constexpr int kMergeNothingNew = 0;
inline constexpr int kMergeNew = 1;

// A file record into one table: -1 when a record of its version differs in
// value or a digest, 0 when it is already there, 1 when new (apply: appended,
// or the lowest version of a full table overwritten).
int merge_file_record(FileTable& table, const FileRecord& incoming, bool apply);

// A mirror into an entry: 1 when new and the entry has fewer than 2 mirrors
// (apply: appended), else 0.
int merge_mirror(DirectoryEntry& entry, const MirrorRecord& incoming, bool apply);

// An entry into the directory: -1 conflict, 0 nothing new, 1 something new
// (in apply mode: merged).
int merge_directory_entry(Module& m, const DirectoryEntry& incoming, Directory& directory, bool apply);

struct MergeOutcome {
    bool conflict = false;  // the conflict notice was printed; later entries not taken
    bool changed = false;   // at least one entry was merged
};

// Merges every entry of parsed into the module's directory in order, each
// checked first; on a conflict prints the conflict notice and stops.
MergeOutcome merge_parsed_directory(Module& m, const Directory& parsed);

// The notice printed after an update that ended without conflict.
void print_update_notice(Module& m);

}  // namespace kx
