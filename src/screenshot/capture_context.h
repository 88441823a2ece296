// What the module knows about the display surface and the game window: one
// per module, empty until the frame cycle first opens the surface.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kx {

inline constexpr int32_t kProbeUnknown = 0;
inline constexpr int32_t kProbePacked = 3;     // the surface stores 3-byte pixels
inline constexpr int32_t kProbeNotPacked = -1;

struct CaptureContext {
    bool surface_open = false;
    int32_t pixel_probe = kProbeUnknown;
    bool game_in_front = false;    // the focus window is the host's and not minimized
    bool palette_loaded = false;
    PaletteEntry palette[256] = {};
    ForegroundWindow placement;    // of the game window, kept while it is in front
};

}  // namespace kx
