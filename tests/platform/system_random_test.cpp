// The operating system's secure random source, as the platform of this build
// gives it: what the module falls back on without libsodium.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "platform/platform.h"

namespace kx {
namespace {

// Every byte filled (a partial fill would leave zeros), and no two draws alike.
TEST(SystemRandom, FillsEveryByteAndNoTwoDrawsAlike) {
    Platform& platform = system_platform();
    std::vector<uint8_t> a(70000), b(70000);  // more than Windows gives in one request
    ASSERT_TRUE(platform.system_random(a.data(), a.size()));
    ASSERT_TRUE(platform.system_random(b.data(), b.size()));
    EXPECT_NE(a, b);
    bool seen[256] = {};
    for (uint8_t v : a) seen[v] = true;
    EXPECT_EQ(std::count(std::begin(seen), std::end(seen), true), 256);
    EXPECT_NE(std::vector<uint8_t>(a.end() - 32, a.end()), std::vector<uint8_t>(32, 0));
}

}  // namespace
}  // namespace kx
