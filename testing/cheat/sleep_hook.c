/* A hook of nanosleep, as a speed cheat installs one: preloaded, or copied
 * into the game's folder under another name and loaded ahead of libc. It
 * only passes each call on to the system. */
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

__attribute__((visibility("default"))) int nanosleep(const struct timespec* wanted, struct timespec* left) {
    return (int)syscall(SYS_nanosleep, wanted, left);
}
