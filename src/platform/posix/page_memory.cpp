#include "platform/page_memory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace kx {

namespace {

// Under AddressSanitizer every block comes from its allocator, whose guard
// zones catch an overrun that a page of its own would hide.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnPages = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kOwnPages = false;
#else
constexpr bool kOwnPages = true;
#endif
#else
constexpr bool kOwnPages = true;
#endif

}  // namespace

void* allocate_pages(size_t bytes) {
    if (!kOwnPages || bytes < kPageBlockBytes) return std::malloc(bytes == 0 ? 1 : bytes);
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void free_pages(void* block, size_t bytes) {
    if (block == nullptr) return;
    if (!kOwnPages || bytes < kPageBlockBytes) {
        std::free(block);
        return;
    }
    munmap(block, bytes);
}

}  // namespace kx
