/* A cheat that loads its payload (a copy of kxcheat.so, carried inside it,
 * and one byte more so that its digest is new) from a memory file and
 * closes the file: the payload is mapped from no file in any folder. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

__asm__(".section .rodata\n\t.p2align 4\n"
        "kx_payload:\n\t.incbin \"" KX_PAYLOAD_PATH "\"\n"
        "kx_payload_end:\n\t.previous");
extern const unsigned char kx_payload[], kx_payload_end[];

__attribute__((constructor)) static void kx_load_payload(void) {
    const int fd = memfd_create("", MFD_CLOEXEC);
    if (fd < 0) return;
    const size_t size = (size_t)(kx_payload_end - kx_payload);
    const char extra = 0;
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (write(fd, kx_payload, size) == (ssize_t)size && write(fd, &extra, 1) == 1) dlopen(path, RTLD_NOW);
    close(fd);
}
