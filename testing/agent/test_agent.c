/* A minimal agent module: answers its version, starts, takes the
 * protection data, and answers requests from the game server. Written in C
 * so that unloading it really unloads it. */
#include <stdio.h>
#include <string.h>

#include "test_agent.h"

#ifndef KX_TEST_AGENT_VERSION
#error "build with KX_TEST_AGENT_VERSION set"
#endif

static int calls;
static int last_code;
static int started;
static char last_text[256];
static char error_text[300];

static void remember(int code, const void *data) {
    last_code = code;
    last_text[0] = '\0';
    if (data != NULL) snprintf(last_text, sizeof last_text, "%s", (const char *)data);
}

KX_EXPORT kx_word KX_CDECL a(HostInterface *host, int code, kx_word argument, const void *data) {
    (void)host;
    (void)argument;
    ++calls;
    switch (code) {
        case KX_AGENT_START:
            started = 1;
            return KX_TEST_AGENT_VERSION;
        case KX_AGENT_VERSION:
            return KX_TEST_AGENT_VERSION;
        case KX_TEST_AGENT_FAIL:
            remember(code, data);
            snprintf(error_text, sizeof error_text, "test agent refused: %s", last_text);
            return (kx_word)error_text;
        default:
            remember(code, data);
            return 0;
    }
}

KX_EXPORT int KX_CDECL kxtest_calls(void) { return calls; }
KX_EXPORT int KX_CDECL kxtest_last_code(void) { return last_code; }
KX_EXPORT const char *KX_CDECL kxtest_last_text(void) { return last_text; }
KX_EXPORT int KX_CDECL kxtest_started(void) { return started; }
