// Turns a composed canvas into its PNG file, a slice at a time, so that no
// single call holds the game's frame for long. Each row gets the PNG filter
// (any of the five) that leaves it the smallest differences, as libpng
// chooses, is filtered in place and goes through the module's own deflate
// encoder (deflate_encoder.h), whose window reaches back across slices: on
// the game tests' frames that gives a fifth to two fifths of libpng's time
// at 0.95 to 1.00 of its size.
#pragma once

#include <cstdint>

#include "screenshot/screenshot_image.h"

namespace kx {

// Canvas bytes compressed per call (whole rows, at least one): about 0.3 ms
// of processor time.
inline constexpr uint32_t kEncodeSliceBytes = 16 * 1024;

enum class EncodeProgress { running, done, failed };

// One slice of the encoding of image.work (the canvas, canvas_size bytes of
// canvas_height rows); the first call only prepares the output buffer and
// the encoder. The rows done are filtered in place: the canvas is consumed.
// When the last slice is done, image.rows holds the zlib stream and
// image.work the PNG file of file_size bytes. failed: a canvas that does not
// hold its size or out of memory; the image is then of no further use.
EncodeProgress encode_png(ScreenshotImage& image, uint32_t slice_bytes = kEncodeSliceBytes);

// Whether the next call of encode_png ends the encoding: it then also lays
// out the file (its checksum over the whole stream), more than a slice.
bool encode_png_finishes(const ScreenshotImage& image, uint32_t slice_bytes = kEncodeSliceBytes);

}  // namespace kx
