/* kxtrace.exe PROGRAM [ARGUMENTS...]: runs a program under itself as its
 * debugger and lets every exception go on to the program's own handlers;
 * exits with its status. The end-to-end tests run the reference host under
 * it. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: kxtrace PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    /* The command line again, each argument quoted. */
    static char line[32768];
    size_t used = 0;
    for (int i = 1; i < argc; ++i) {
        const int n = snprintf(line + used, sizeof line - used, "%s\"%s\"", i > 1 ? " " : "", argv[i]);
        if (n < 0 || (size_t)n >= sizeof line - used) return 2;
        used += (size_t)n;
    }
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessA(NULL, line, NULL, NULL, TRUE, DEBUG_ONLY_THIS_PROCESS, NULL, NULL, &startup, &process)) {
        fprintf(stderr, "kxtrace: cannot start %s (%lu)\n", argv[1], (unsigned long)GetLastError());
        return 1;
    }
    DWORD exit_code = 1;
    int first_breakpoint = 1;
    for (;;) {
        DEBUG_EVENT event;
        if (!WaitForDebugEvent(&event, INFINITE)) break;
        DWORD how = DBG_CONTINUE;
        if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT) {
            /* The loader's breakpoint is the debugger's; the rest belong
               to the program. */
            if (first_breakpoint && event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT) {
                first_breakpoint = 0;
            } else {
                how = DBG_EXCEPTION_NOT_HANDLED;
            }
        } else if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
            if (event.u.CreateProcessInfo.hFile != NULL) CloseHandle(event.u.CreateProcessInfo.hFile);
        } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
            if (event.u.LoadDll.hFile != NULL) CloseHandle(event.u.LoadDll.hFile);
        } else if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
            exit_code = event.u.ExitProcess.dwExitCode;
            ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, how);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return (int)exit_code;
}
