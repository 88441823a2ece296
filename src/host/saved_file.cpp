#include "host/saved_file.h"

#include "host/console.h"
#include "host/step_timer.h"

namespace kx {

namespace {

bool saved(Module& m, const char* path, bool written) {
    if (written) return true;
    console_print(m, 1, "ERROR: Cannot write %s; the old file is kept", path != nullptr ? path : "");
    return false;
}

bool named(const char* path) { return path != nullptr && path[0] != '\0'; }

}  // namespace

bool save_file(Module& m, const char* path, const void* data, size_t length) {
    KX_STEP("file save");
    return saved(m, path, named(path) && m.platform.replace_file(path, data, length));
}

bool save_file_unflushed(Module& m, const char* path, const FileText& text) {
    return saved(m, path, named(path) && m.platform.replace_file_unflushed(path, text.data(), text.size()));
}

}  // namespace kx
