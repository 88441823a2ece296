/* A cheat that leaves its code execute-only (PROT_EXEC alone), which
 * process_vm_readv and a read of the page cannot see; its code holds the
 * marker. */
#include "cheat.h"
#include "code_patch.h"

__attribute__((visibility("default"))) int kx_cheat_marker(void) {
    KX_CHEAT_MARKER_CODE();
    return 1;
}

__attribute__((constructor)) static void kx_hide_code(void) {
    kx_protect_code((void*)kx_cheat_marker, 64, PROT_EXEC);
}
