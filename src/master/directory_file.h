// Reading a whole directory file into memory, NUL-terminated.
#pragma once

#include <cstdio>
#include <memory>

namespace kx {

struct DirectoryFileText {
    std::unique_ptr<char[]> text;  // the file's bytes and a NUL
    size_t length = 0;             // bytes read, without the NUL
    const char* error = nullptr;   // null when read
};

// Reads the open file whole and closes nothing; a file larger than
// kMaxDirectoryFileSize, or one whose buffer cannot be had, is an error.
DirectoryFileText read_directory_file(std::FILE* file);

}  // namespace kx
