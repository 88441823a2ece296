#include "util/file_name.h"

#include <cstring>

namespace kx {

bool is_plain_file_name(const char* name) {
    if (name == nullptr || name[0] == '\0') return false;
    if (std::strpbrk(name, "\\/:") != nullptr) return false;
    return std::strstr(name, "..") == nullptr;
}

}  // namespace kx
