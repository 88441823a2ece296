// '|': the names of the files in a folder of the game's folder. The folder
// is named as the file piece query names a file, and each name is listed
// only when that file lies inside the game's folder once links are
// followed, so no "..", root, drive or link leads the server outside it.
#include <cstring>

#include "kestrix/shared_values.h"
#include "protection/scan_engine.h"
#include "server/query_answers.h"
#include "util/lazy_file.h"
#include "util/text.h"

namespace kx {

namespace {

bool folder_path(Module& m, const char* argument, char* out, size_t size) {
    char requested[kQueryNameLength + 1];
    copy_bounded(requested, argument, kQueryNameLength);
    // Trailing separators would put an empty name behind the folder.
    size_t n = std::strlen(requested);
    while (n > 0 && (requested[n - 1] == '/' || m.platform.ends_in_separator(requested, n))) requested[--n] = '\0';
    return server_file_path(m.platform, m.game_folder, requested, out, size);
}

}  // namespace

bool list_folder(ScanContext& c) {
    ProtectionState& p = c.m.scans;
    char path[LazyFile::kPathCapacity];
    p.folder_listed = 0;
    p.folder_more = false;
    if (!game_files_reachable(c.m) || !folder_path(c.m, c.run.job.argument, path, sizeof path) ||
        !c.m.platform.list_folder(path, p.folder, shared::kMaxFolderEntries, p.folder_more)) {
        p.folder.clear();
    }
    spend(c, kListingUnits);
    return true;
}

bool check_folder(ScanContext& c) {
    ProtectionState& p = c.m.scans;
    ScanRun& run = c.run;
    char folder[LazyFile::kPathCapacity];
    char path[LazyFile::kPathCapacity + 256];
    if (!folder_path(c.m, run.job.argument, folder, sizeof folder)) return true;
    while (run.item < p.folder.size()) {
        if (slice_spent(c)) return false;
        const FolderEntry& entry = p.folder[run.item++];
        spend(c, kFolderEntryUnits);
        // Only a regular file inside the game's folder counts, and none of
        // the module's own home, which holds the player's secrets.
        if (format_bounded(path, sizeof path, "%s\\%s", folder, entry.name) < 0) continue;
        if (!c.m.platform.file_inside(c.m.game_folder, path)) continue;
        if (c.m.home_directory[0] != '\0' && c.m.platform.file_inside(c.m.home_directory, path)) continue;
        p.folder[size_t(p.folder_listed++)] = entry;
    }
    return true;
}

void finish_folder_listing(ScanContext& c) {
    ProtectionState& p = c.m.scans;
    char text[shared::kMaxMessageLength - 2];
    char names[sizeof text] = {};
    int listed = 0;
    bool cut = false;
    for (int i = 0; i < p.folder_listed; ++i) {
        char name[sizeof p.folder[0].name];
        copy_bounded(name, p.folder[size_t(i)].name, sizeof name - 1);
        for (char* q = name; *q != '\0'; ++q) {
            if (static_cast<unsigned char>(*q) < 32) *q = '?';
        }
        if (std::strlen(names) + std::strlen(name) + 1 + 24 >= sizeof names) {
            cut = true;
            break;
        }
        append_bounded(names, sizeof names, "\n%s", name);
        listed += 1;
    }
    format_bounded(text, sizeof text, "%d %d%s", listed, (cut || p.folder_more) ? 1 : 0, names);
    send_scan_result(c.m, c.host, c.run.job.selector, text);
}

}  // namespace kx
