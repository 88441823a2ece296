/* A "polymorphic" cheat: its file holds its telltale bytes only masked, and
 * it writes them into its own code at load, so a digest or a look at the
 * file finds nothing. Built twice: left read+execute (kxpoly.so) and left
 * execute-only (kxpolyx.so, KX_EXECUTE_ONLY). */
#include "cheat.h"
#include "code_patch.h"

#ifdef KX_EXECUTE_ONLY
#define KX_FINAL_PROTECTION PROT_EXEC
#else
#define KX_FINAL_PROTECTION (PROT_READ | PROT_EXEC)
#endif

KX_CODE_SLOT(kx_poly_slot);

__attribute__((constructor)) static void kx_unpack(void) {
    static const volatile unsigned char masked[16] = {0x62, 0xEE, 0xFD, 0xE6, 0xED, 0xE0, 0xE4, 0xF1,
                                                      0x84, 0xFF, 0x9A, 0x34, 0xCB, 0x88, 0x1D, 0xA0};
    unsigned char code[16];
    for (int i = 0; i < 16; ++i) code[i] = masked[i] ^ 0xA5;
    kx_write_code(kx_poly_slot + 1, code, sizeof code, KX_FINAL_PROTECTION);
}
