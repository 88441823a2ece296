// Files the module rewrites: each is put in place of the old one whole, in
// one step, or not at all; a failure keeps the old file and says so.
#pragma once

#include <cstddef>

#include "host/module.h"
#include "util/file_text.h"

namespace kx {

// True when the file now holds exactly these bytes. Otherwise the old file
// is as it was and "ERROR: Cannot write <path>; the old file is kept" is
// printed at level 1.
bool save_file(Module& m, const char* path, const void* data, size_t length);
inline bool save_file(Module& m, const char* path, const FileText& text) {
    return save_file(m, path, text.data(), text.size());
}

// The same for a file written afresh that need not survive a power cut (a
// saved screenshot's page): the disk is not waited for
// (Platform::replace_file_unflushed).
bool save_file_unflushed(Module& m, const char* path, const FileText& text);

}  // namespace kx
