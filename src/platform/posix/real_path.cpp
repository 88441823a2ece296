#include "platform/posix/real_path.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>

namespace kx {

namespace {

// The resolved path and what it is; false when it does not exist.
bool resolve(const std::string& path, char (&out)[PATH_MAX], struct stat& info) {
    return realpath(path.c_str(), out) != nullptr && stat(out, &info) == 0;
}

// target lies below base, or is base when same counts.
bool below(const char* base, const char* target, bool same) {
    size_t n = std::strlen(base);
    if (n == 1) n = 0;  // the root: every path lies below "/"
    if (std::strncmp(target, base, n) != 0) return false;
    return target[n] == '/' || (same && target[n] == '\0');
}

}  // namespace

bool real_file_inside(const std::string& directory, const std::string& file) {
    char base[PATH_MAX];
    char target[PATH_MAX];
    struct stat info {};
    if (realpath(directory.c_str(), base) == nullptr || !resolve(file, target, info) || !S_ISREG(info.st_mode)) {
        return false;
    }
    return below(base, target, false);
}

bool real_final_name(const std::string& file, std::string& name) {
    name.clear();
    char target[PATH_MAX];
    struct stat info {};
    if (!resolve(file, target, info) || !S_ISREG(info.st_mode)) return false;
    const char* slash = std::strrchr(target, '/');
    name = slash != nullptr ? slash + 1 : target;
    return true;
}

bool real_folder_within(const std::string& outer, const std::string& inner) {
    char base[PATH_MAX];
    char target[PATH_MAX];
    struct stat outer_info {};
    struct stat inner_info {};
    if (!resolve(outer, base, outer_info) || !resolve(inner, target, inner_info)) return false;
    return S_ISDIR(outer_info.st_mode) && S_ISDIR(inner_info.st_mode) && below(base, target, true);
}

}  // namespace kx
