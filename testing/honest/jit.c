/* A stand-in for an honest just-in-time compiler (a script engine, a
 * shader compiler, Mesa's dispatch stubs): code written at run time into
 * anonymous memory, once switched to read+execute and once left writable
 * and executable. */
#define _DEFAULT_SOURCE
#include <string.h>
#include <sys/mman.h>

__attribute__((constructor)) static void kx_compile(void) {
    static const unsigned char code[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3}; /* mov eax, 42; ret */
    void* built = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    void* stubs = mmap(NULL, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (built == MAP_FAILED || stubs == MAP_FAILED) return;
    memcpy(built, code, sizeof code);
    memcpy(stubs, code, sizeof code);
    if (mprotect(built, 4096, PROT_READ | PROT_EXEC) != 0) return;
    int (*run)(void) = (int (*)(void))built;
    int (*stub)(void) = (int (*)(void))stubs;
    (void)(run() + stub());
}
