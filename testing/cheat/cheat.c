/* A stand-in for a cheat that a player loads into the game, for the
 * protection scans to catch: a library of a known name (kxcheat.so,
 * kxcheat.dll) whose code holds a known run of bytes (KX_CHEAT_MARKER in
 * cheat.h). It does nothing else. */
#include "cheat.h"

#if defined(_WIN32)
#define KX_CHEAT_EXPORT __declspec(dllexport)
#else
#define KX_CHEAT_EXPORT __attribute__((visibility("default")))
#endif

/* The marker sits in the function's own code, jumped over. */
KX_CHEAT_EXPORT int kx_cheat_marker(void) {
    KX_CHEAT_MARKER_CODE();
    return 1;
}
