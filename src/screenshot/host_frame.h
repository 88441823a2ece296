// Reading the game's picture through the host's own frame reader, when the
// display surface cannot be read.
#pragma once

#include <cstdint>

#include "host/module.h"

namespace kx {

// Frame sizes a host may report; larger ones are taken as this.
inline constexpr int32_t kMaxHostFrameSide = 16384;

// How long the module waits for a host's hand-over before it reads the
// frame through the reader.
inline constexpr int32_t kHandoverWaitMs = 1000;
// capture_host_frame's answer while the host hands its frame over: call
// again on a later ca with the same image and values.
inline constexpr int kFrameAwaited = 2;

// As capture_surface, through host_capture 101 to 107: through the host's
// hand-over when it offers one, else its reader. Returns 1, kFrameAwaited,
// or 0 (with a reason in message when the host has no capture service at
// all or the size is empty).
int capture_host_frame(Module& m, ScreenshotImage& image, HostInterface* host, int32_t width, int32_t height,
                       int32_t x, int32_t y, int32_t sample_rate, char* message);

}  // namespace kx
