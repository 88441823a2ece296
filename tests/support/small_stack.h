// Running code on a thread with a small stack, and overflowing that stack:
// an overflow then comes quickly and does not depend on the main thread's
// limit.
#pragma once

#include <pthread.h>

#include <cstddef>

#include <gtest/gtest.h>

namespace kx::test {

// Digs until the stack runs out; the limit only keeps the compiler from
// seeing an endless recursion.
[[gnu::noinline]] inline int dig(int depth, const volatile int* limit) {
    volatile char frame[512];
    frame[size_t(depth) % sizeof frame] = char(depth);
    if (depth >= *limit) return frame[0];
    return dig(depth + 1, limit) + frame[size_t(depth) % sizeof frame];
}

inline void overflow_the_stack() {
    static const volatile int limit = 1 << 30;
    dig(0, &limit);
}

// Runs body() on a thread of its own with a 1 MiB stack and waits for it.
template <typename Body>
void on_small_stack(Body body) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 1 << 20);
    pthread_t thread;
    auto run = [](void* b) -> void* {
        (*static_cast<Body*>(b))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &body), 0);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

}  // namespace kx::test
