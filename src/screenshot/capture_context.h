// What the module knows about the display surface and the game window: one
// per module, empty until a capture first opens the surface.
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
    // An opening builds a display device (under Wine an OpenGL one, about
    // 110 ms): the surface is opened when a capture first needs it and kept.
    // A failed opening is not tried again; a surface lost to a display
    // change (a lock or the probe failing on it after it had been read) is
    // closed and opened once more.
    bool open_failed = false;
    bool surface_read = false;     // a lock has succeeded since the opening
    bool surface_failed = false;   // the last capture failed on a surface that had been read
    PaletteEntry palette[256] = {};
    ForegroundWindow placement;    // of the game window, kept while it is in front
};

}  // namespace kx
