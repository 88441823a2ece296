// Files replaced whole, the check of a folder's owner and rights, and
// libraries loaded from the bytes that were checked, on Windows.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace kx {

// Writes a temporary file beside path, flushes it to the disk and moves it
// over path with MoveFileEx (replace, write through); on any failure the
// temporary file is deleted and path is left as it was.
bool win32_replace_file(const std::string& path, const void* data, size_t length);

// True when path is a directory whose owner is the process's user (or the
// Administrators group or the system, which any user must trust anyway) and
// whose access list lets no other account write, create, delete or change
// rights in it or in what it will hold.
bool win32_directory_is_private(const std::string& path, std::string& reason);

// The file is opened sharing reading only, so nobody can write, replace,
// rename or delete it; its bytes are read and checked through that handle,
// and the library is loaded while the handle is still held.
void* win32_load_verified_library(const std::string& path, size_t limit, const Platform::LibraryCheck& accept);

// LoadLibraryEx of a path made full, without the system's error boxes; the
// library's own imports are looked for beside it first.
void* win32_load_full_path(const char* path);

}  // namespace kx
