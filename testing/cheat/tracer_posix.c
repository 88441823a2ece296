/* kxtrace PROGRAM [ARGUMENTS...]: runs a program as its tracer (ptrace), as
 * a debugger would, and passes every signal on; exits with its status. The
 * end-to-end tests run the reference host under it. */
#include <signal.h>
#include <stdio.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: kxtrace PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        if (ptrace(PTRACE_TRACEME, 0, NULL, NULL) != 0) perror("kxtrace: PTRACE_TRACEME");
        execvp(argv[1], argv + 1);
        perror("kxtrace: exec");
        _exit(127);
    }
    int status = 0;
    int first = 1;
    for (;;) {
        if (waitpid(child, &status, 0) < 0) return 1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        if (!WIFSTOPPED(status)) continue;
        int signal_number = WSTOPSIG(status);
        /* The stop after exec is the tracer's own; anything else goes on. */
        if (first && signal_number == SIGTRAP) signal_number = 0;
        first = 0;
        ptrace(PTRACE_CONT, child, NULL, (void*)(long)signal_number);
    }
}
