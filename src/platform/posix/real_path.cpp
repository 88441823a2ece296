#include "platform/posix/real_path.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>

namespace kx {

bool real_file_inside(const std::string& directory, const std::string& file) {
    char base[PATH_MAX];
    char target[PATH_MAX];
    if (realpath(directory.c_str(), base) == nullptr || realpath(file.c_str(), target) == nullptr) return false;
    struct stat info {};
    if (stat(target, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    size_t n = std::strlen(base);
    if (n == 1) n = 0;  // the root: every path lies below "/"
    return std::strncmp(target, base, n) == 0 && target[n] == '/';
}

}  // namespace kx
