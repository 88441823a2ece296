#include "util/ticks.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(ElapsedTicks, Cases) {
    struct Case {
        uint32_t now;
        uint32_t then;
        int32_t elapsed;
    };
    const Case cases[] = {
        {3000, 1000, 2000},
        {5, 5, 0},
        {5, 0xFFFFFFF0u, 21},                        // the counter wrapped
        {0x7FFFFFFFu, 0, INT32_MAX},                 // largest forward step
        {1000, 3000, 0},                             // slightly out of order
        {1000, 1000 + 4999, 0},                      // still inside the 5 s window
        {1000, 1000 + 5000, INT32_MAX - 5000 + 1},   // first value outside it
        {1000, 10000, INT32_MAX - 9000 + 1},
        {0, 0x80000000u, 0},                         // d = -2^31
    };
    for (const Case& c : cases) {
        EXPECT_EQ(elapsed_ticks(c.now, c.then), c.elapsed) << c.now << " " << c.then;
        EXPECT_GE(elapsed_ticks(c.now, c.then), 0);
    }
}

}  // namespace
}  // namespace kx
