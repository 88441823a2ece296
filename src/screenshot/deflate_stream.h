// The compression of one canvas in progress: the rows are filtered in place
// and the canvas, a slice at a time, goes through the deflate encoder.
#pragma once

#include <cstdint>

#include "screenshot/deflate_encoder.h"
#include "screenshot/screenshot_image.h"

namespace kx {

struct DeflateStream {
    DeflateEncoder encoder;
    bool running = false;   // an encoding is under way
    int32_t next_row = 0;   // the next canvas row to filter and compress
    PageBuffer above;     // the row before next_row as it was before filtering (zeros for the first)
    PageBuffer current;   // a row's pixels while it is filtered in place

    DeflateStream() = default;
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;
};

}  // namespace kx
