// The secure random source of the fuzz targets, the system's and
// libsodium's alike: a fixed stream, started over for each module or input,
// so that an input draws the same numbers alone as in a long run.
#pragma once

#include <cstddef>
#include <cstdint>

#if KX_HAVE_SODIUM
#include <sodium.h>
#endif

namespace kx::fuzz {

inline uint64_t g_random_state = 0;
inline constexpr uint64_t kRandomSeed = 0x4B58;

inline void restart_random() { g_random_state = kRandomSeed; }

inline void fuzz_random(void* out, size_t length) {
    auto* bytes = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < length; ++i) {
        // splitmix64: any fixed stream will do, only its repetition matters.
        uint64_t z = (g_random_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        bytes[i] = uint8_t(z ^ (z >> 31));
    }
}

#if KX_HAVE_SODIUM
// Put in place before anything starts libsodium, which is started here: its
// start draws a few numbers, once per process.
inline const bool g_sodium_random_set = [] {
    static randombytes_implementation fixed{
        [] { return "kx fuzz"; },
        [] {
            uint32_t value = 0;
            fuzz_random(&value, sizeof value);
            return value;
        },
        nullptr,
        nullptr,
        [](void* const out, const size_t size) { fuzz_random(out, size); },
        nullptr,
    };
    return randombytes_set_implementation(&fixed) == 0 && sodium_init() >= 0;
}();
#endif

}  // namespace kx::fuzz
