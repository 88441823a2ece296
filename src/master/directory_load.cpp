#include <cstdio>

#include "master/directory.h"
#include "master/directory_file.h"
#include "master/directory_text.h"
#include "master/name_cache.h"

namespace kx {

void load_directory(Module& m, const char* path) {
    Directory& directory = m.master.directory;
    directory.count = 0;
    parse_builtin_directory(m, directory);
    fill_directory_addresses(m, directory);

    const char* error = "File Not Found";
    if (std::FILE* file = m.platform.open_file(path, "rb")) {
        DirectoryFileText read = read_directory_file(file);
        std::fclose(file);
        error = read.error;
        if (error == nullptr) {
            error = parse_directory(m, read.text.get(), read.length + 1, directory);
            fill_directory_addresses(m, directory);
        }
    }
    // A missing or damaged file is replaced at once; the reason is not shown.
    if (error != nullptr) write_directory(m, path, directory);
}

}  // namespace kx
