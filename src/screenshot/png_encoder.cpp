#include "screenshot/png_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <emmintrin.h>
#endif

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

// The loops below take 16 bytes a block with an inner loop of fixed length
// (explicit vector instructions on x86, the compiler's elsewhere).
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

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KX_FILTER_SSE2 1
// The five filters over 16 bytes at once (SSE2: every x86-64 processor, and
// checked for at run time in 32-bit builds).
__attribute__((target("sse2"))) inline void filters16(const uint8_t* r, const uint8_t* a, __m128i out[5]) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r - kPixelBytes));
    const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i corner = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a - kPixelBytes));
    out[0] = x;
    out[1] = _mm_sub_epi8(x, left);
    out[2] = _mm_sub_epi8(x, up);
    // The mean rounded down: the rounded-up mean less the low bit of a ^ b.
    const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(left, up), _mm_and_si128(_mm_xor_si128(left, up), _mm_set1_epi8(1)));
    out[3] = _mm_sub_epi8(x, mean);
    // Paeth in 16-bit lanes: p - left = up - corner, p - up = left - corner.
    __m128i predictor[2];
    for (int half = 0; half < 2; ++half) {
        const __m128i l = half == 0 ? _mm_unpacklo_epi8(left, zero) : _mm_unpackhi_epi8(left, zero);
        const __m128i u = half == 0 ? _mm_unpacklo_epi8(up, zero) : _mm_unpackhi_epi8(up, zero);
        const __m128i c = half == 0 ? _mm_unpacklo_epi8(corner, zero) : _mm_unpackhi_epi8(corner, zero);
        const __m128i du = _mm_sub_epi16(u, c), dl = _mm_sub_epi16(l, c);
        const __m128i dp = _mm_add_epi16(du, dl);
        const __m128i pa = _mm_max_epi16(du, _mm_sub_epi16(zero, du));
        const __m128i pb = _mm_max_epi16(dl, _mm_sub_epi16(zero, dl));
        const __m128i pc = _mm_max_epi16(dp, _mm_sub_epi16(zero, dp));
        const __m128i not_left = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i not_up = _mm_cmpgt_epi16(pb, pc);
        const __m128i up_or_corner = _mm_or_si128(_mm_andnot_si128(not_up, u), _mm_and_si128(not_up, c));
        predictor[half] = _mm_or_si128(_mm_andnot_si128(not_left, l), _mm_and_si128(not_left, up_or_corner));
    }
    out[4] = _mm_sub_epi8(x, _mm_packus_epi16(predictor[0], predictor[1]));
}

// The sums of magnitudes of each filter over bytes [from, to) in blocks of
// 16; returns where the blocks end.
__attribute__((target("sse2"))) size_t sums_sse2(const uint8_t* row, const uint8_t* above, size_t from, size_t to,
                                                 uint32_t sum[5]) {
    const __m128i zero = _mm_setzero_si128();
    __m128i total[5] = {zero, zero, zero, zero, zero};
    size_t i = from;
    for (; i + kBlock <= to; i += kBlock) {
        __m128i f[5];
        filters16(row + i, above + i, f);
        for (int t = 0; t < 5; ++t) {
            const __m128i m = _mm_min_epu8(f[t], _mm_sub_epi8(zero, f[t]));
            total[t] = _mm_add_epi64(total[t], _mm_sad_epu8(m, zero));
        }
    }
    for (int t = 0; t < 5; ++t) {
        sum[t] += uint32_t(_mm_cvtsi128_si32(total[t])) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(total[t], 8)));
    }
    return i;
}

__attribute__((target("sse2"))) size_t filter_sse2(uint8_t type, const uint8_t* row, const uint8_t* above, size_t from,
                                                   size_t to, uint8_t* out) {
    size_t i = from;
    for (; i + kBlock <= to; i += kBlock) {
        __m128i f[5];
        filters16(row + i, above + i, f);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), f[type]);
    }
    return i;
}

#endif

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
#ifdef KX_FILTER_SSE2
    if (cpu_has_sse2()) i = sums_sse2(row, above, i, n, sum);
#endif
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

uint8_t filtered_byte(uint8_t type, uint8_t x, uint8_t left, uint8_t up, uint8_t corner) {
    switch (type) {
        case kFilterNone: return x;
        case kFilterSub: return uint8_t(x - left);
        case kFilterUp: return uint8_t(x - up);
        case kFilterAverage: return uint8_t(x - uint8_t((left + up) / 2));
        default: return uint8_t(x - paeth(left, up, corner));
    }
}

// Writes the row filtered by type to out (which is neither row nor above).
void filter_row(uint8_t type, const uint8_t* row, const uint8_t* above, size_t n, uint8_t* out) {
    size_t i = 0;
    for (; i < std::min(n, kPixelBytes); ++i) {
        const Neighbours q = neighbours(row, above, i);
        out[i] = filtered_byte(type, row[i], q.left, q.up, q.corner);
    }
#ifdef KX_FILTER_SSE2
    if (cpu_has_sse2()) i = filter_sse2(type, row, above, i, n, out);
#endif
    // Blocks of fixed length with the type's loop outside, as choose_filter.
    const auto blocks = [&](auto f) {
        for (; i + kBlock <= n; i += kBlock) {
            const uint8_t *r = row + i, *left = r - kPixelBytes, *a = above + i, *c = a - kPixelBytes;
            uint8_t* o = out + i;
            for (size_t k = 0; k < kBlock; ++k) o[k] = f(r[k], left[k], a[k], c[k]);
        }
    };
    switch (type) {
        case kFilterNone: blocks([](uint8_t x, uint8_t, uint8_t, uint8_t) { return x; }); break;
        case kFilterSub: blocks([](uint8_t x, uint8_t l, uint8_t, uint8_t) { return uint8_t(x - l); }); break;
        case kFilterUp: blocks([](uint8_t x, uint8_t, uint8_t u, uint8_t) { return uint8_t(x - u); }); break;
        case kFilterAverage:
            blocks([](uint8_t x, uint8_t l, uint8_t u, uint8_t) { return uint8_t(x - uint8_t((l + u) / 2)); });
            break;
        default: blocks([](uint8_t x, uint8_t l, uint8_t u, uint8_t c) { return uint8_t(x - paeth(l, u, c)); }); break;
    }
    for (; i < n; ++i) {
        const Neighbours q = neighbours(row, above, i);
        out[i] = filtered_byte(type, row[i], q.left, q.up, q.corner);
    }
}

size_t row_bytes(const ScreenshotImage& image) { return 1 + kPixelBytes * size_t(image.canvas_width); }

// Canvas rows per slice: whole rows, at least one.
uint64_t slice_rows(const ScreenshotImage& image, uint32_t slice_bytes) {
    const uint64_t bytes = row_bytes(image);
    return std::max<uint64_t>((uint64_t(slice_bytes) + bytes - 1) / bytes, 1);
}

// The output grows within its reserve a piece at a time, as the stream's
// bytes come, so it never moves and only what is written is touched.
void grow_stream(void* context, size_t bytes) {
    PageBuffer& rows = *static_cast<PageBuffer*>(context);
    if (bytes <= rows.size()) return;
    rows.resize(std::min(rows.capacity(), std::max(bytes, rows.size() + kStreamPiece)));
}

// The encoder's state kept from an earlier screenshot is reset rather than
// made anew.
EncodeProgress start(ScreenshotImage& image) {
    const uint64_t n = image.canvas_size;
    if (n == 0 || image.canvas_width < 1 || image.canvas_height < 1 || image.work.size() < n ||
        n != uint64_t(image.canvas_height) * row_bytes(image)) {
        return EncodeProgress::failed;
    }
    const uint64_t room = DeflateEncoder::bound(n);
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
    s->encoder.start(image.rows.data(), grow_stream, &image.rows);
    s->running = true;
    s->next_row = 0;
    return EncodeProgress::running;
}

EncodeProgress finish(ScreenshotImage& image) {
    const size_t compressed = image.deflate->encoder.finish(image.work.data());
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
    if (image.deflate == nullptr || !image.deflate->running) return start(image);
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
    s.encoder.compress(image.work.data(), size_t(last) * bytes);
    s.next_row = last;
    if (last == image.canvas_height) return finish(image);
    return EncodeProgress::running;
}

}  // namespace kx
