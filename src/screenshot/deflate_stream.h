// The compression of one canvas in progress (zlib's streaming deflate over
// the filtered rows).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

#include "screenshot/screenshot_image.h"

namespace kx {

struct DeflateStream {
    z_stream z{};
    bool started = false;   // deflateInit done: the stream's memory exists
    bool running = false;   // an encoding is under way
    int32_t next_row = 0;   // the next canvas row to filter and compress
    PageBuffer filtered;  // one row as it enters the stream
    PageBuffer zero_row;  // the row above the first

    DeflateStream() = default;
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;
    ~DeflateStream() {
        if (started) deflateEnd(&z);
    }
};

}  // namespace kx
