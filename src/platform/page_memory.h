// Large buffers straight from the system's pages, given back to it when
// freed: a game's allocator may keep what it frees (glibc keeps blocks below
// its mapping threshold on its heap, and a game's own frees of large blocks
// raise that threshold), so a screenshot's megabytes would stay resident
// after it. posix/page_memory.cpp and win32/page_memory.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace kx {

// Blocks of at least this many bytes are whole pages of their own; smaller
// ones come from the heap.
inline constexpr size_t kPageBlockBytes = 64 * 1024;

// Null when memory runs out. free_pages takes the size allocate_pages had.
void* allocate_pages(size_t bytes);
void free_pages(void* block, size_t bytes);

template <class T>
struct PageAllocator {
    using value_type = T;
    PageAllocator() = default;
    template <class U>
    PageAllocator(const PageAllocator<U>&) {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* block = allocate_pages(n * sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t n) { free_pages(block, n * sizeof(T)); }
    template <class U>
    bool operator==(const PageAllocator<U>&) const { return true; }
};

// A screenshot's image, canvas, stream and file.
using PageBuffer = std::vector<uint8_t, PageAllocator<uint8_t>>;

}  // namespace kx
