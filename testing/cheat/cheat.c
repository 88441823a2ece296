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
    __asm__ volatile("jmp 1f\n\t"
                     ".byte 0xC7, 0x4B, 0x58, 0x43, 0x48, 0x45, 0x41, 0x54, 0x21, 0x5A, 0x3F, 0x91, 0x6E, 0x2D, 0xB8, 0x05\n"
                     "1:\n\t");
    return 1;
}
