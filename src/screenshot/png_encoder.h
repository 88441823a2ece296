// Turns a composed canvas into its PNG file, a slice at a time, so that no
// single call holds the game's frame for long. Each row gets the PNG filter
// (none, sub or up) that leaves it the smallest differences, and the rows go
// through zlib's streaming deflate at level 4: on a game's picture that gives
// a smaller file than unfiltered rows at zlib's default level, in about half
// the time.
#pragma once

#include <cstdint>

#include "screenshot/screenshot_image.h"

namespace kx {

// Canvas bytes compressed per call (whole rows, at least one).
inline constexpr uint32_t kEncodeSliceBytes = 32 * 1024;
inline constexpr int kDeflateLevel = 4;

enum class EncodeProgress { running, done, failed };

// One slice of the encoding of image.work (the canvas, canvas_size bytes of
// canvas_height rows); the first call only prepares the output buffer and
// the stream. The canvas itself is left as it is until the last slice.
// When the last slice is done, image.rows holds the zlib stream and
// image.work the PNG file of file_size bytes. failed: out of memory or a
// compression error; the image is then of no further use.
EncodeProgress encode_png(ScreenshotImage& image, uint32_t slice_bytes = kEncodeSliceBytes);

}  // namespace kx
