/* The host header must compile as plain C99; in a 32-bit build this also
   runs its layout checks through a C compiler. */
#include "kestrix/host.h"

static void KX_CDECL print_line(const char *text, int flag) { (void)text; (void)flag; }

int kx_header_c99_check(void);
int kx_header_c99_check(void) {
    HostInterface host = {0};
    host.magic = KX_HOST_MAGIC;
    host.host_print = print_line;
    return (int)sizeof host + KX_CB_VERSION + KX_SVC_CVAR;
}
