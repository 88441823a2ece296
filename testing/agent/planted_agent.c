/* A library an attacker plants where the agent module lives: it exports "a"
 * like an agent, and its constructor leaves a marker file at the path in
 * the environment variable KX_PLANTED_MARKER, so a test sees whether its
 * code ever ran in the process. */
#include <stdio.h>
#include <stdlib.h>

#include "test_agent.h"

#if defined(_WIN32)
#include <windows.h>
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
#endif

static void leave_marker(void) {
    FILE *marker;
#if defined(_WIN32)
    char path[1024];
    const DWORD length = GetEnvironmentVariableA("KX_PLANTED_MARKER", path, sizeof path);
    if (length == 0 || length >= sizeof path) return;
#else
    const char *path = getenv("KX_PLANTED_MARKER");
    if (path == NULL || path[0] == '\0') return;
#endif
    marker = fopen(path, "ab");
    if (marker == NULL) return;
    fputs("planted code ran\n", marker);
    fclose(marker);
}

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) leave_marker();
    return TRUE;
}
#else
__attribute__((constructor)) static void planted_constructor(void) { leave_marker(); }
#endif

KX_EXPORT kx_word KX_CDECL a(HostInterface *host, int code, kx_word argument, const void *data) {
    (void)host;
    (void)argument;
    (void)data;
    leave_marker();
    return code == KX_AGENT_VERSION || code == KX_AGENT_START ? KX_TEST_AGENT_VERSION : 0;
}
