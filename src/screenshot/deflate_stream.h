// The compression of one canvas in progress (zlib's streaming deflate).
#pragma once

#include <zlib.h>

#include <cstdint>

#include "screenshot/screenshot_image.h"

namespace kx {

struct DeflateStream {
    z_stream z{};
    bool started = false;   // deflateInit done: the stream's memory exists
    bool running = false;   // an encoding is under way
    uint64_t fed = 0;       // canvas bytes handed to deflate so far

    DeflateStream() = default;
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;
    ~DeflateStream() {
        if (started) deflateEnd(&z);
    }
};

}  // namespace kx
