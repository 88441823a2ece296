/* kxwriter mem|vm PID: a second process that writes into the game, as a
 * trainer does, then stays (holding what it opened) until it is ended.
 *   mem  writes 16 bytes into the game program's code through
 *        /proc/PID/mem: its .init, which ran at start-up and runs no more;
 *   vm   writes 16 bytes of the program's data through process_vm_writev
 *        (the bytes that are there: it changes nothing).
 * The tests run it renamed (kworker). Prints one line once it wrote. */
#define _GNU_SOURCE
#define _FILE_OFFSET_BITS 64
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

/* The first mapping of the game's program file with these permissions,
 * or with none given the one mapped from the file's start (its base). */
static int find_mapping(pid_t pid, const char* permissions, unsigned long* from, unsigned long* to) {
    char path[64], program[PATH_MAX], line[PATH_MAX + 128];
    snprintf(path, sizeof path, "/proc/%d/exe", (int)pid);
    const ssize_t n = readlink(path, program, sizeof program - 1);
    if (n <= 0) return -1;
    program[n] = '\0';
    snprintf(path, sizeof path, "/proc/%d/maps", (int)pid);
    FILE* maps = fopen(path, "r");
    if (maps == NULL) return -1;
    int found = -1;
    while (found != 0 && fgets(line, sizeof line, maps) != NULL) {
        char perms[8], file[PATH_MAX];
        unsigned long offset = 1;
        file[0] = '\0';
        if (sscanf(line, "%lx-%lx %7s %lx %*s %*s %4095s", from, to, perms, &offset, file) < 4) continue;
        if (strcmp(file, program) != 0) continue;
        if (permissions != NULL ? strcmp(perms, permissions) == 0 : offset == 0) found = 0;
    }
    fclose(maps);
    return found;
}

/* Where the program's .init lies from its base, and its bytes in the file. */
static int find_init(pid_t pid, unsigned long* offset, unsigned char bytes[16]) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/exe", (int)pid);
    FILE* file = fopen(path, "rb");
    if (file == NULL) return -1;
    ElfW(Ehdr) header;
    int found = -1;
    if (fread(&header, sizeof header, 1, file) == 1 && memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
        header.e_shentsize == sizeof(ElfW(Shdr)) && header.e_shstrndx < header.e_shnum) {
        ElfW(Shdr) names, section;
        char name[16];
        ElfW(Addr) lowest = (ElfW(Addr))-1;
        for (int i = 0; i < header.e_phnum; ++i) {
            ElfW(Phdr) segment;
            if (fseek(file, (long)(header.e_phoff + (size_t)i * sizeof segment), SEEK_SET) != 0 ||
                fread(&segment, sizeof segment, 1, file) != 1)
                break;
            if (segment.p_type == PT_LOAD && segment.p_vaddr < lowest) lowest = segment.p_vaddr & ~(ElfW(Addr))4095;
        }
        if (fseek(file, (long)(header.e_shoff + (size_t)header.e_shstrndx * sizeof names), SEEK_SET) == 0 &&
            fread(&names, sizeof names, 1, file) == 1) {
            for (int i = 0; found != 0 && i < header.e_shnum; ++i) {
                if (fseek(file, (long)(header.e_shoff + (size_t)i * sizeof section), SEEK_SET) != 0 ||
                    fread(&section, sizeof section, 1, file) != 1 ||
                    fseek(file, (long)(names.sh_offset + section.sh_name), SEEK_SET) != 0 ||
                    fread(name, 1, sizeof name, file) != sizeof name)
                    break;
                name[sizeof name - 1] = '\0';
                if (strcmp(name, ".init") != 0 || section.sh_size < 16 || lowest == (ElfW(Addr))-1) continue;
                *offset = (unsigned long)(section.sh_addr - lowest);
                if (fseek(file, (long)section.sh_offset, SEEK_SET) == 0 && fread(bytes, 1, 16, file) == 16) found = 0;
            }
        }
    }
    fclose(file);
    return found;
}

int main(int argc, char** argv) {
    if (argc != 3 || (strcmp(argv[1], "mem") != 0 && strcmp(argv[1], "vm") != 0)) {
        fprintf(stderr, "usage: kxwriter mem|vm PID\n");
        return 2;
    }
    const pid_t pid = (pid_t)atoi(argv[2]);
    unsigned long from = 0, to = 0;
    unsigned char bytes[16];
    if (strcmp(argv[1], "mem") == 0) {
        char path[64];
        unsigned long init = 0;
        unsigned char patch[16];
        snprintf(path, sizeof path, "/proc/%d/mem", (int)pid);
        const int mem = open(path, O_RDWR);
        if (mem < 0 || find_mapping(pid, NULL, &from, &to) != 0 || find_init(pid, &init, bytes) != 0) {
            perror("kxwriter: the game's code");
            return 1;
        }
        const off_t at = (off_t)(from + init);
        if (pread(mem, patch, sizeof patch, at) != (ssize_t)sizeof patch || memcmp(patch, bytes, sizeof patch) != 0) {
            fprintf(stderr, "kxwriter: the program's .init is not what its file holds; nothing written\n");
            return 1;
        }
        for (size_t i = 0; i < sizeof patch; ++i) patch[i] ^= 0xFF;
        if (pwrite(mem, patch, sizeof patch, at) != (ssize_t)sizeof patch) {
            perror("kxwriter: write");
            return 1;
        }
        /* the descriptor stays open, as a trainer's does */
    } else {
        if (find_mapping(pid, "rw-p", &from, &to) != 0) {
            fprintf(stderr, "kxwriter: no data of the game's program\n");
            return 1;
        }
        struct iovec mine = {bytes, sizeof bytes}, theirs = {(void*)from, sizeof bytes};
        if (process_vm_readv(pid, &mine, 1, &theirs, 1, 0) != (ssize_t)sizeof bytes ||
            process_vm_writev(pid, &mine, 1, &theirs, 1, 0) != (ssize_t)sizeof bytes) {
            perror("kxwriter: process_vm_writev");
            return 1;
        }
    }
    printf("kxwriter: wrote 16 bytes into %d\n", (int)pid);
    fflush(stdout);
    for (;;) pause();
}
