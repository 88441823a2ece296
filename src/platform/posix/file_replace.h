// Files replaced whole, and the one check of a folder's owner and rights,
// on POSIX systems. Paths here are host paths ('/').
#pragma once

#include <cstddef>
#include <string>

namespace kx {

// Writes a temporary file beside path, puts it on the disk and renames it
// over path; on any failure the temporary file is removed and path is left
// as it was. An old file's permission bits are kept. Without wait_for_disk
// the writing out is only started: the rename still shows readers the old
// or the new file whole, and the call never waits for the disk.
bool posix_replace_file(const std::string& path, const void* data, size_t length, bool wait_for_disk = true);

// True when path is a directory owned by the effective user and writable by
// neither its group nor others; otherwise reason says what is wrong.
bool posix_directory_is_private(const std::string& path, std::string& reason);

}  // namespace kx
