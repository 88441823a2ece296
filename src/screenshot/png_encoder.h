// Turns a composed canvas into its PNG file, a slice at a time, so that no
// single call holds the game's frame for long. Each row gets the PNG filter
// (any of the five) that leaves it the smallest differences, as libpng
// chooses, and the rows go through zlib's streaming deflate at level 4 with
// the strategy for filtered data: on the game tests' frames that gives about
// a third of libpng's time at 1.01 to 1.02 of its size (zlib's default
// strategy at level 4: 1.08).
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

// Whether the next call of encode_png ends the encoding: it then also lays
// out the file (its checksum over the whole stream), more than a slice.
bool encode_png_finishes(const ScreenshotImage& image, uint32_t slice_bytes = kEncodeSliceBytes);

}  // namespace kx
