// Reading the game's picture from the display surface into RGB rows.
#pragma once

#include <cstdint>

#include "host/module.h"

namespace kx {

inline constexpr int kCaptureMessageSize = 256;

// Captures W x H pixels of the game window at X, Y percent of its free
// space, every S-th pixel of every S-th row, into image.rows (a filter byte 0
// and R, G, B per pixel and row). Returns 1, or 0 with a reason in message.
int capture_surface(Module& m, ScreenshotImage& image, int32_t width, int32_t height, int32_t x, int32_t y,
                    int32_t sample_rate, char* message);

// S other than 1, 2 or 4 becomes 1.
uint8_t valid_sample_rate(int32_t sample_rate);

// The size of the surface area capture_surface locks for a W x H capture at
// sample rate S, from the game window and the pixel layout as known now (its
// place in the window, which may be drawn at random, left out): width and
// height 0 when the capture would lock nothing.
DisplayArea surface_lock_size(const Module& m, int32_t width, int32_t height, int32_t sample_rate);

}  // namespace kx
