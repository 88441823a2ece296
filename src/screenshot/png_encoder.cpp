#include "screenshot/png_encoder.h"

#include <algorithm>
#include <new>

#include "screenshot/deflate_stream.h"
#include "screenshot/png_writer.h"

namespace kx {

namespace {

// A stream kept from an earlier screenshot is reset rather than made anew.
EncodeProgress start(ScreenshotImage& image) {
    const uint64_t n = image.canvas_size;
    if (n == 0 || image.work.size() < n || !size_buffer(image.rows, n + n / 100 + 16, false)) return EncodeProgress::failed;
    if (image.deflate == nullptr) image.deflate.reset(new (std::nothrow) DeflateStream);
    DeflateStream* s = image.deflate.get();
    if (s == nullptr) return EncodeProgress::failed;
    const int ready = s->started ? deflateReset(&s->z) : deflateInit(&s->z, Z_DEFAULT_COMPRESSION);
    if (ready != Z_OK) {
        image.deflate.reset();
        return EncodeProgress::failed;
    }
    s->started = true;
    s->running = true;
    s->fed = 0;
    s->z.next_out = image.rows.data();
    s->z.avail_out = uInt(image.rows.size());
    return EncodeProgress::running;
}

EncodeProgress finish(ScreenshotImage& image) {
    const size_t compressed = size_t(image.deflate->z.total_out);
    image.deflate->running = false;
    const uint64_t size = png_file_size(image.description.size(), compressed);
    if (size > UINT32_MAX || !size_buffer(image.work, size, false)) return EncodeProgress::failed;
    image.file_size = uint32_t(write_png(image.work.data(), image.rows.data(), compressed, uint32_t(image.canvas_width),
                                         uint32_t(image.canvas_height), image.description));
    return EncodeProgress::done;
}

}  // namespace

EncodeProgress encode_png(ScreenshotImage& image, uint32_t slice_bytes) {
    // The first call only makes the buffers and the stream: fresh memory is
    // slow to touch the first time.
    if (image.deflate == nullptr || !image.deflate->running) return start(image);
    DeflateStream& s = *image.deflate;
    const uint64_t remaining = image.canvas_size - s.fed;
    const uint64_t slice = std::min<uint64_t>(remaining, std::max<uint32_t>(slice_bytes, 1));
    const bool last = slice == remaining;
    s.z.next_in = image.work.data() + s.fed;
    s.z.avail_in = uInt(slice);
    const int result = deflate(&s.z, last ? Z_FINISH : Z_NO_FLUSH);
    s.fed += slice - s.z.avail_in;
    if (last && result == Z_STREAM_END) return finish(image);
    // The output buffer holds any stream of this input, so deflate takes all
    // of it; anything else is an error.
    if (result != Z_OK || s.z.avail_in != 0) {
        image.deflate.reset();
        return EncodeProgress::failed;
    }
    return EncodeProgress::running;
}

}  // namespace kx
