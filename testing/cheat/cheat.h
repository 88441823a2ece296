/* What the test cheat carries, as the game server's signatures name it:
 * its file name and the bytes in its code ("??" marks the byte that the
 * pattern signature leaves out). */
#ifndef KX_TEST_CHEAT_H
#define KX_TEST_CHEAT_H

#define KX_CHEAT_NAME_POSIX "kxcheat.so"
#define KX_CHEAT_NAME_WINDOWS "kxcheat.dll"
#define KX_CHEAT_MARKER "C7 4B 58 ?? 48 45 41 54 21 5A 3F 91 6E 2D B8 05"

int kx_cheat_marker(void);

#endif
