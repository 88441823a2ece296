// Turns a composed canvas into its PNG file, a slice at a time: zlib's
// streaming deflate at the default level gives the same bytes as one call of
// compress, while no single call holds the game's frame for long.
#pragma once

#include <cstdint>

#include "screenshot/screenshot_image.h"

namespace kx {

// Canvas bytes compressed per call: about a millisecond of deflate.
inline constexpr uint32_t kEncodeSliceBytes = 32 * 1024;

enum class EncodeProgress { running, done, failed };

// One slice of the encoding of image.work (the canvas, canvas_size bytes);
// the first call only prepares the output buffer and the stream.
// When the last slice is done, image.rows holds the zlib stream and
// image.work the PNG file of file_size bytes. failed: out of memory or a
// compression error; the image is then of no further use.
EncodeProgress encode_png(ScreenshotImage& image, uint32_t slice_bytes = kEncodeSliceBytes);

}  // namespace kx
