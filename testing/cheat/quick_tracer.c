/* kxquicktrace PID: a tracer that attaches to the game, writes a word of
 * its code (the word that is there: it changes nothing, as an injector
 * that restores what it wrote leaves it) and detaches, all well within
 * half a second. The game stays stopped while it is attached. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: kxquicktrace PID\n");
        return 2;
    }
    const pid_t pid = (pid_t)atoi(argv[1]);
    /* the word at the program's entry, where an injector would write */
    char path[64], line[512];
    unsigned long at = 0;
    snprintf(path, sizeof path, "/proc/%d/maps", (int)pid);
    FILE* maps = fopen(path, "r");
    while (maps != NULL && at == 0 && fgets(line, sizeof line, maps) != NULL) {
        unsigned long from, to;
        char perms[8];
        if (sscanf(line, "%lx-%lx %7s", &from, &to, perms) == 3 && perms[2] == 'x') at = from;
    }
    if (maps != NULL) fclose(maps);
    if (at == 0 || ptrace(PTRACE_ATTACH, pid, NULL, NULL) != 0) {
        perror("kxquicktrace: attach");
        return 1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return 1;
    errno = 0;
    const long word = ptrace(PTRACE_PEEKTEXT, pid, (void*)at, NULL);
    const int wrote = errno == 0 && ptrace(PTRACE_POKETEXT, pid, (void*)at, (void*)word) == 0;
    ptrace(PTRACE_DETACH, pid, NULL, NULL);
    printf("kxquicktrace: attached to %d, %s, detached\n", (int)pid, wrote ? "wrote a word of its code" : "wrote nothing");
    return wrote ? 0 : 1;
}
