/* kxwriter mem|vm PID: a second process that writes into the game, as a
 * trainer does, then stays (holding what it opened) until it is ended.
 *   mem  writes 16 bytes into the game program's code through
 *        /proc/PID/mem, in the tail of its last code page past the
 *        program's code (zeros in the file, never run);
 *   vm   writes 16 bytes of the program's data through process_vm_writev
 *        (the bytes that are there: it changes nothing).
 * The tests run it renamed (kworker). Prints one line once it wrote. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

/* The first mapping of the game's program file with these permissions. */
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
        file[0] = '\0';
        if (sscanf(line, "%lx-%lx %7s %*s %*s %*s %4095s", from, to, perms, file) < 3) continue;
        if (strcmp(perms, permissions) == 0 && strcmp(file, program) == 0) found = 0;
    }
    fclose(maps);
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
        static const unsigned char patch[16] = {0x90, 0x90, 0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xE0, 0x90, 0x90};
        char path[64];
        snprintf(path, sizeof path, "/proc/%d/mem", (int)pid);
        const int mem = open(path, O_RDWR);
        if (mem < 0 || find_mapping(pid, "r-xp", &from, &to) != 0) {
            perror("kxwriter: the game's code");
            return 1;
        }
        const off_t at = (off_t)(to - sizeof patch);
        if (pread(mem, bytes, sizeof bytes, at) != (ssize_t)sizeof bytes) return 1;
        for (size_t i = 0; i < sizeof bytes; ++i) {
            if (bytes[i] != 0) {
                fprintf(stderr, "kxwriter: the code page's tail is not empty; nothing written\n");
                return 1;
            }
        }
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
