// The size, position and sampling of a screenshot: from the game server's
// request, within the server's pixel budget, or from the player's options.
#pragma once

#include <cstdint>

#include "host/module.h"

namespace kx {

inline constexpr int64_t kServerPixelBudget = 82000;  // image pixels of a server screenshot at most
inline constexpr int32_t kMinRequestSide = 10;
inline constexpr int32_t kDefaultRequestWidth = 640;
inline constexpr int32_t kDefaultRequestHeight = 480;

struct CaptureParameters {
    int32_t width = 0;        // W, a multiple of 4
    int32_t height = 0;       // H, a multiple of 4
    int32_t x = 0;            // position in percent of the free space
    int32_t y = 0;
    int32_t sample_rate = 1;  // S
    // W, H, X and Y as requested, before the pixel budget: the overlay shows them.
    int32_t requested[4] = {};
};

// Reads the slot's request (words 2 to 6) or, for a local screenshot, the
// kx_SsOptions values. Server positions outside 1..99 and a sample rate of
// 3 are drawn at random.
CaptureParameters capture_parameters(Module& m, const ScreenshotSlot& slot);

struct CaptureSize {
    int32_t width = 0;        // W and H as capture_parameters gives them
    int32_t height = 0;
    int32_t sample_rate = 1;  // S as the capture uses it
};

// The sizes capture_parameters can give for the slot, without drawing a
// random number: one, or three for a server's sample rate 3, which is drawn
// as 1, 2 or 4. Returns how many.
int possible_capture_sizes(const Module& m, const ScreenshotSlot& slot, CaptureSize (&sizes)[3]);

// A position outside 1..99 becomes a random one from 1 to 99.
int32_t random_position(Module& m, int32_t percent);

}  // namespace kx
