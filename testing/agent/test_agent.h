/* The agent library that the tests load: a real shared library exporting
 * "a", built twice with different version numbers. Besides the codes every
 * agent answers, it knows two of its own, and it lets a test read back the
 * last request it was given. Compiles as C99 and as C++. */
#ifndef KX_TEST_AGENT_H
#define KX_TEST_AGENT_H

#include "kestrix/agent.h"

#define KX_TEST_AGENT_ECHO 500  /* remembers the text; returns 0 (done) */
#define KX_TEST_AGENT_FAIL 501  /* returns the error text "test agent refused: <text>" */

/* Exports for tests only; the client module calls "a" and nothing else. */
typedef int (KX_CDECL *kx_test_agent_count_fn)(void);        /* "kxtest_calls": calls of "a" since load */
typedef int (KX_CDECL *kx_test_agent_code_fn)(void);         /* "kxtest_last_code" */
typedef const char *(KX_CDECL *kx_test_agent_text_fn)(void); /* "kxtest_last_text" */
/* "kxtest_started" (a kx_test_agent_code_fn): 1 once code 1 was called */

#endif
