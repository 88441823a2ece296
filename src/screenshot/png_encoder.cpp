#include "screenshot/png_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "screenshot/deflate_encoder.h"
#include "screenshot/deflate_stream.h"
#include "screenshot/png_writer.h"

namespace kx {

namespace {

// PNG filter types.
constexpr uint8_t kFilterNone = 0;
constexpr uint8_t kFilterSub = 1;
constexpr uint8_t kFilterUp = 2;
constexpr uint8_t kFilterAverage = 3;
constexpr uint8_t kFilterPaeth = 4;
constexpr size_t kPixelBytes = 3;
// The compressed stream's buffer grows by this much at a time.
constexpr size_t kStreamPiece = 64 * 1024;

// A filtered byte's distance from 0, the byte read as signed.
inline uint8_t magnitude(uint8_t v) { return std::min(v, uint8_t(0u - v)); }

inline uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int p = int(a) + int(b) - int(c);
    const int pa = std::abs(p - int(a)), pb = std::abs(p - int(b)), pc = std::abs(p - int(c));
    return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

// The loops below take 16 bytes a block with an inner loop of fixed length,
// which compilers turn into vector instructions without further flags.
constexpr size_t kBlock = 16;

// The filtered byte i of a row for each type; left, up and up-left are the
// bytes the format names (0 before the row's first pixel).
struct Neighbours {
    uint8_t left, up, corner;
};
inline Neighbours neighbours(const uint8_t* row, const uint8_t* above, size_t i) {
    return i < kPixelBytes ? Neighbours{0, above[i], 0}
                           : Neighbours{row[i - kPixelBytes], above[i], above[i - kPixelBytes]};
}

// The filter whose output has the smallest sum of magnitudes, the usual
// guide to what deflate packs best (libpng's adaptive choice). above is the
// row before (zeros for the first row, as the format has it).
uint8_t choose_filter(const uint8_t* row, const uint8_t* above, size_t n) {
    uint32_t sum[5] = {};
    size_t i = 0;
    for (; i < std::min(n, kPixelBytes); ++i) {
        const Neighbours q = neighbours(row, above, i);
        sum[0] += magnitude(row[i]);
        sum[1] += magnitude(uint8_t(row[i] - q.left));
        sum[2] += magnitude(uint8_t(row[i] - q.up));
        sum[3] += magnitude(uint8_t(row[i] - uint8_t((q.left + q.up) / 2)));
        sum[4] += magnitude(uint8_t(row[i] - paeth(q.left, q.up, q.corner)));
    }
    for (; i + kBlock <= n; i += kBlock) {
        const uint8_t *r = row + i, *left = r - kPixelBytes, *a = above + i, *c = a - kPixelBytes;
        uint16_t block[5] = {};  // 16 x 128 at most
        for (size_t k = 0; k < kBlock; ++k) {
            block[0] = uint16_t(block[0] + magnitude(r[k]));
            block[1] = uint16_t(block[1] + magnitude(uint8_t(r[k] - left[k])));
            block[2] = uint16_t(block[2] + magnitude(uint8_t(r[k] - a[k])));
            block[3] = uint16_t(block[3] + magnitude(uint8_t(r[k] - uint8_t((left[k] + a[k]) / 2))));
            block[4] = uint16_t(block[4] + magnitude(uint8_t(r[k] - paeth(left[k], a[k], c[k]))));
        }
        for (int t = 0; t < 5; ++t) sum[t] += block[t];
    }
    for (; i < n; ++i) {
        const Neighbours q = neighbours(row, above, i);
        sum[0] += magnitude(row[i]);
        sum[1] += magnitude(uint8_t(row[i] - q.left));
        sum[2] += magnitude(uint8_t(row[i] - q.up));
        sum[3] += magnitude(uint8_t(row[i] - uint8_t((q.left + q.up) / 2)));
        sum[4] += magnitude(uint8_t(row[i] - paeth(q.left, q.up, q.corner)));
    }
    uint8_t best = kFilterNone;
    for (uint8_t t = 1; t < 5; ++t) {
        if (sum[t] < sum[best]) best = t;
    }
    return best;
}

void filter_row(uint8_t type, const uint8_t* row, const uint8_t* above, size_t n, uint8_t* out) {
    switch (type) {
        case kFilterNone: std::memcpy(out, row, n); return;
        case kFilterUp:
            for (size_t i = 0; i < n; ++i) out[i] = uint8_t(row[i] - above[i]);
            return;
        default: break;
    }
    for (size_t i = 0; i < n; ++i) {
        const Neighbours q = neighbours(row, above, i);
        switch (type) {
            case kFilterSub: out[i] = uint8_t(row[i] - q.left); break;
            case kFilterAverage: out[i] = uint8_t(row[i] - uint8_t((q.left + q.up) / 2)); break;
            default: out[i] = uint8_t(row[i] - paeth(q.left, q.up, q.corner)); break;
        }
    }
}

size_t row_bytes(const ScreenshotImage& image) { return 1 + kPixelBytes * size_t(image.canvas_width); }

// Canvas rows per slice: whole rows, at least one.
uint64_t slice_rows(const ScreenshotImage& image, uint32_t slice_bytes) {
    const uint64_t bytes = row_bytes(image);
    return std::max<uint64_t>((uint64_t(slice_bytes) + bytes - 1) / bytes, 1);
}

// The encoder's state kept from an earlier screenshot is reset rather than
// made anew.
EncodeProgress start(ScreenshotImage& image, uint32_t slice_bytes) {
    const uint64_t n = image.canvas_size;
    if (n == 0 || image.canvas_width < 1 || image.canvas_height < 1 || image.work.size() < n ||
        n != uint64_t(image.canvas_height) * row_bytes(image)) {
        return EncodeProgress::failed;
    }
    const uint64_t room = DeflateEncoder::bound(n, slice_rows(image, slice_bytes) * row_bytes(image));
    if (room > kMaxScreenshotBuffer) return EncodeProgress::failed;
    // The captured picture is on the canvas now: its memory goes, and the
    // stream's buffer is address space that the stream's bytes touch as they
    // come (it holds any stream of this input, so it never moves).
    try {
        PageBuffer().swap(image.rows);
        image.rows.reserve(size_t(room));
    } catch (const std::exception&) {
        return EncodeProgress::failed;
    }
    if (image.deflate == nullptr) image.deflate.reset(new (std::nothrow) DeflateStream);
    DeflateStream* s = image.deflate.get();
    if (s == nullptr || !size_buffer(s->above, row_bytes(image), true) ||
        !size_buffer(s->current, row_bytes(image), false)) {
        return EncodeProgress::failed;
    }
    std::fill(s->above.begin(), s->above.end(), uint8_t(0));
    image.rows.resize(std::min<size_t>(image.rows.capacity(), kStreamPiece));
    s->encoder.start(image.rows.data());
    s->running = true;
    s->next_row = 0;
    return EncodeProgress::running;
}

// The output grows within its reserve a piece at a time, as the stream's
// bytes come, so it never moves; room for what input bytes more can make.
void make_room(ScreenshotImage& image, uint64_t input) {
    const uint64_t want = image.deflate->encoder.written() + DeflateEncoder::bound(input, input);
    if (want <= image.rows.size()) return;
    image.rows.resize(size_t(std::min<uint64_t>(image.rows.capacity(), std::max<uint64_t>(want, image.rows.size() + kStreamPiece))));
}

EncodeProgress finish(ScreenshotImage& image) {
    make_room(image, 0);
    const size_t compressed = image.deflate->encoder.finish();
    image.deflate->running = false;
    const uint64_t size = png_file_size(image.description.size(), compressed);
    if (size > UINT32_MAX || !size_buffer(image.work, size, false)) return EncodeProgress::failed;
    image.file_size = uint32_t(write_png(image.work.data(), image.rows.data(), compressed, uint32_t(image.canvas_width),
                                         uint32_t(image.canvas_height), image.description));
    return EncodeProgress::done;
}

}  // namespace

bool encode_png_finishes(const ScreenshotImage& image, uint32_t slice_bytes) {
    if (image.deflate == nullptr || !image.deflate->running) return false;
    return uint64_t(image.deflate->next_row) + slice_rows(image, slice_bytes) >= uint64_t(image.canvas_height);
}

EncodeProgress encode_png(ScreenshotImage& image, uint32_t slice_bytes) {
    // The first call only makes the buffers and resets the encoder: fresh
    // memory is slow to touch the first time.
    if (image.deflate == nullptr || !image.deflate->running) return start(image, slice_bytes);
    DeflateStream& s = *image.deflate;
    const size_t bytes = row_bytes(image);
    const size_t pixels = bytes - 1;
    const int32_t first = s.next_row;
    const int32_t last = int32_t(std::min<uint64_t>(uint64_t(first) + slice_rows(image, slice_bytes),
                                                     uint64_t(image.canvas_height)));
    // Each row is filtered in place, against the row above as it was.
    for (int32_t r = first; r < last; ++r) {
        uint8_t* row = image.work.data() + size_t(r) * bytes;
        std::memcpy(s.current.data(), row + 1, pixels);
        row[0] = choose_filter(s.current.data(), s.above.data(), pixels);
        filter_row(row[0], s.current.data(), s.above.data(), pixels, row + 1);
        s.above.swap(s.current);
    }
    make_room(image, uint64_t(last - first) * bytes);
    s.encoder.compress(image.work.data(), size_t(last) * bytes);
    s.next_row = last;
    if (last == image.canvas_height) return finish(image);
    return EncodeProgress::running;
}

}  // namespace kx
