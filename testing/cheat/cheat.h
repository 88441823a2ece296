/* What the test cheat carries, as the game server's signatures name it:
 * its file name and the bytes in its code ("??" marks the byte that the
 * pattern signature leaves out). */
#ifndef KX_TEST_CHEAT_H
#define KX_TEST_CHEAT_H

#define KX_CHEAT_NAME_POSIX "kxcheat.so"
#define KX_CHEAT_NAME_WINDOWS "kxcheat.dll"
#define KX_CHEAT_MARKER "C7 4B 58 ?? 48 45 41 54 21 5A 3F 91 6E 2D B8 05"

/* The marker's bytes in code, jumped over so that they never run; every
 * test cheat that shows itself by its code carries them this way. */
#define KX_CHEAT_MARKER_CODE()                                                                             \
    __asm__ volatile("jmp 1f\n\t"                                                                          \
                     ".byte 0xC7, 0x4B, 0x58, 0x43, 0x48, 0x45, 0x41, 0x54, 0x21, 0x5A, 0x3F, 0x91, 0x6E, 0x2D, 0xB8, 0x05\n" \
                     "1:\n\t")

int kx_cheat_marker(void);

#endif
