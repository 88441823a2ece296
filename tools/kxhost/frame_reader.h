// The host's frame reader, which the module obtains through host_capture: it
// renders a synthetic game picture, so screenshots show something known.
#pragma once

#include "kestrix/host.h"

namespace kxhost {

constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;

// The colour of one pixel of the game picture (x right, y down).
void frame_pixel(int x, int y, unsigned char rgb[3]);

// Writes height rows of width pixels (3 bytes each, R, G, B) of the
// rectangle at (x, y), the bottom row first. first and second are what
// host_capture returned for codes 104 and 105.
void KX_CDECL read_frame(int x, int y, int width, int height, kx_word first, kx_word second, unsigned char* rgb);

}  // namespace kxhost
