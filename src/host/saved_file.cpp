#include "host/saved_file.h"

#include "host/console.h"

namespace kx {

bool save_file(Module& m, const char* path, const void* data, size_t length) {
    if (path != nullptr && path[0] != '\0' && m.platform.replace_file(path, data, length)) return true;
    console_print(m, 1, "ERROR: Cannot write %s; the old file is kept", path != nullptr ? path : "");
    return false;
}

}  // namespace kx
