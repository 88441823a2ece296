// The framed canvas of a screenshot: the picture inside grey frame lines on
// black, and the overlay lines drawn under it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/module.h"

namespace kx {

inline constexpr uint8_t kFrameGrey = 0x7F;
inline constexpr int kTextLeft = 15;     // x of a line's first character
inline constexpr int kCharAdvance = 8;   // pixels from one character to the next
inline constexpr int kLineAdvance = 13;  // rows from one line to the next
// Picture rows of a capture that needed this many failed attempts or more
// stay black (unless the picture came from the host's own frame).
inline constexpr int32_t kBlackPictureRetries = 4;

// Frames the slot's captured image with its overlay lines into image.work
// and sets the description. False (after one console line) when memory runs
// out: the caller then clears the slot.
bool compose_screenshot(Module& m, HostInterface* host, ScreenshotSlot& slot, int result_code, const char* message);

// Bytes of the canvas for an image of this size whose overlay lines need no
// widening (the frame margins and the text area around the picture).
uint64_t canvas_bytes(int32_t image_width, int32_t image_height);

// Capacity for the captured image's rows that also holds its canvas, with
// room for overlay lines that widen it: the composition then frames the
// picture in place, never holding the image and a canvas at once.
uint64_t rows_room(int32_t image_width, int32_t image_height);

// Draws one character cell at pixel column x of the canvas rows starting at
// row (each row_bytes long, a filter byte first). Characters outside 32..126
// become two stacked hexadecimal digits.
void draw_glyph(int character, int x, uint8_t* row, size_t row_bytes);

}  // namespace kx
