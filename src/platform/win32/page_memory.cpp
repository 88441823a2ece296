#include "platform/page_memory.h"

#include <windows.h>

#include <cstdlib>

namespace kx {

void* allocate_pages(size_t bytes) {
    if (bytes < kPageBlockBytes) return std::malloc(bytes == 0 ? 1 : bytes);
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void free_pages(void* block, size_t bytes) {
    if (block == nullptr) return;
    if (bytes < kPageBlockBytes) {
        std::free(block);
        return;
    }
    VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace kx
