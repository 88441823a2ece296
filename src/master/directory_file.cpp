#include "master/directory_file.h"

#include <new>

#include "master/directory.h"

namespace kx {

DirectoryFileText read_directory_file(std::FILE* file) {
    DirectoryFileText result;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    if (size < 0 || size > kMaxDirectoryFileSize || std::fseek(file, 0, SEEK_SET) != 0) {
        result.error = "Memory Allocation Error";
        return result;
    }
    result.text.reset(new (std::nothrow) char[size_t(size) + 1]);
    if (!result.text) {
        result.error = "Memory Allocation Error";
        return result;
    }
    result.length = std::fread(result.text.get(), 1, size_t(size), file);
    result.text[result.length] = '\0';
    return result;
}

}  // namespace kx
