/* A preloaded library that hides the way it came in, as a careful hook
 * does: it clears LD_PRELOAD as soon as it is loaded. It does nothing else. */
#include <stdlib.h>

__attribute__((constructor)) static void kx_hide_preload(void) { unsetenv("LD_PRELOAD"); }
