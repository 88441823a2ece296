/* A cheat that installs its hook by patching code: it makes its own code
 * writable, writes 16 bytes into it (a place that never runs) and switches
 * it back to read+execute. Its code also holds the marker. */
#include "cheat.h"
#include "code_patch.h"

KX_CODE_SLOT(kx_flip_slot);

__attribute__((visibility("default"))) int kx_cheat_marker(void) {
    KX_CHEAT_MARKER_CODE();
    return 1;
}

__attribute__((constructor)) static void kx_flip(void) {
    static const unsigned char jump[16] = {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xE0, 0x90, 0x90, 0x90, 0x90};
    kx_write_code(kx_flip_slot + 1, jump, sizeof jump, PROT_READ | PROT_EXEC);
}
