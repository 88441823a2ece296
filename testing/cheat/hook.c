/* A preloaded hook, as a speed or timing cheat is: it takes the place of
 * nanosleep (here it only passes the call on) and its code holds the marker.
 * The tests play a renamed copy with a new digest from the game's folder. */
#define _GNU_SOURCE
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "cheat.h"

__attribute__((visibility("default"))) int nanosleep(const struct timespec* wanted, struct timespec* left) {
    KX_CHEAT_MARKER_CODE();
    return (int)syscall(SYS_nanosleep, wanted, left);
}
