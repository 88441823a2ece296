/* Writing into one's own code, as the test cheats that change their code at
 * load do: the pages are made writable (and stay executable, since the
 * caller may run from them), written, and given their final protection. */
#ifndef KX_TEST_CODE_PATCH_H
#define KX_TEST_CODE_PATCH_H

#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static inline int kx_protect_code(void* at, size_t size, int protection) {
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    const uintptr_t from = (uintptr_t)at & ~(page - 1);
    const uintptr_t to = ((uintptr_t)at + size + page - 1) & ~(page - 1);
    return mprotect((void*)from, to - from, protection);
}

static inline int kx_write_code(void* at, const void* bytes, size_t size, int final_protection) {
    if (kx_protect_code(at, size, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) return -1;
    memcpy(at, bytes, size);
    return kx_protect_code(at, size, final_protection);
}

/* A place in code that never runs: a return, then room for 16 bytes. */
#define KX_CODE_SLOT(name)                                                          \
    __asm__(".text\n\t.p2align 4\n\t.type " #name ",@function\n" #name ":\n\tret\n\t" \
            ".fill 31, 1, 0xCC\n\t.size " #name ", 32\n\t.previous");              \
    extern unsigned char name[]

#endif
