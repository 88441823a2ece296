#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "host/console.h"
#include "host/home_files.h"
#include "master/directory.h"
#include "master/directory_file.h"
#include "master/directory_merge.h"
#include "master/directory_text.h"
#include "util/text.h"

namespace kx {

int import_directory_file(Module& m, const char* path) {
    char name[sizeof m.home_file_buffer];
    copy_bounded(name, path, sizeof name - 1);
    std::FILE* file = m.platform.open_file(name, "rb");
    if (file == nullptr && name[0] != '\0') {
        name[std::strlen(name) - 1] = '\0';
        file = m.platform.open_file(name, "rb");
    }
    if (file == nullptr) return 0;
    DirectoryFileText read = read_directory_file(file);
    std::fclose(file);
    m.platform.remove_file(name);

    std::unique_ptr<Directory> parsed(new (std::nothrow) Directory());
    const char* error = read.error;
    if (error == nullptr && !parsed) error = "Memory Allocation Error";
    if (error == nullptr) error = parse_directory(m, read.text.get(), read.length + 1, *parsed);
    if (error != nullptr) {
        console_print(m, 1, "%s", error);
        return 1;
    }
    const MergeOutcome outcome = merge_parsed_directory(m, *parsed);
    if (outcome.conflict) return 1;
    print_update_notice(m);
    if (outcome.changed) write_directory(m, home_file(m, kDirectoryFileName), m.master.directory);
    return 1;
}

void import_pending_directory(Module& m, HostInterface*) {
    if (m.master.pending_import_done || m.settings.lan != 0) return;
    m.master.pending_import_done = true;
    char path[sizeof m.home_file_buffer];
    copy_bounded(path, home_file(m, kPendingDirectoryName), sizeof path - 1);
    if (import_directory_file(m, path) != 0) return;
    format_bounded(path, sizeof path, "%s%s\\%s", m.home_directory, kPackageFolder, kPendingDirectoryName);
    import_directory_file(m, path);
}

}  // namespace kx
