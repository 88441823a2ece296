// CPU time of the calling thread, for benchmarks that time two cases in
// alternating pieces: time the thread spends waiting for the core while
// others build on the machine is left out of both.
#pragma once

#include <time.h>

namespace kx::bench {

inline double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

}  // namespace kx::bench
