#include "screenshot/deflate_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <emmintrin.h>
#endif

namespace kx {

namespace {

// The chains hash seven bytes and take no shorter match: in filtered
// pictures a short match, far back, costs about what its literals cost, and
// seven-byte hashes keep the chains to candidates worth comparing.
constexpr uint32_t kHashLength = 7;
constexpr uint32_t kMinMatch = 7;
constexpr size_t kHashReach = 8;  // bytes a hash reads
constexpr uint32_t kMaxMatch = 258;
// Chain steps at most per search. The search goes on until a match reaches
// the longest deflate has, and every match looks one byte further for a
// longer one: flat pictures (a cartoon game's) pack a few per cent smaller
// than with shorter searches cut off earlier, at little cost, since the
// chains are short.
constexpr uint32_t kMaxChain = 8;
constexpr uint32_t kNiceMatch = kMaxMatch;
constexpr uint32_t kLazyLimit = kMaxMatch;
// Of a match this long only the last kKeepInserted positions go into the
// chains: a long match is mostly a flat area, whose every position would
// otherwise be hashed.
constexpr uint32_t kSkipInsertFrom = 64;
constexpr uint32_t kKeepInserted = 16;

// Every this much input the block is weighed for ending where the last
// weighing was; ending it must save about a block header's bits.
constexpr size_t kSegment = 32768;
constexpr float kBlockHeaderBits = 600;

constexpr uint32_t kEndOfBlock = 256;
constexpr size_t kStoredMax = 65535;

struct LengthCode {
    uint8_t code;   // 0..28, symbol 257 + code
    uint8_t extra;  // extra bits
    uint16_t base;
};

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

constexpr std::array<LengthCode, kMaxMatch + 1> kLengthCodes = [] {
    std::array<LengthCode, kMaxMatch + 1> t{};
    for (uint8_t c = 0; c < 29; ++c) {
        const uint32_t last = c == 28 ? 258 : (c == 27 ? 257 : uint32_t(kLengthBase[c + 1]) - 1);
        for (uint32_t len = kLengthBase[c]; len <= last; ++len) t[len] = LengthCode{c, kLengthExtra[c], kLengthBase[c]};
    }
    return t;
}();

inline uint32_t distance_code(uint32_t distance) {
    const uint32_t d = distance - 1;
    if (d < 4) return d;
    const uint32_t top = 31 - uint32_t(std::countl_zero(d));
    return 2 * top + ((d >> (top - 1)) & 1);
}

// The order in which a block's header gives the code-length code's lengths.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Bytes a and b have in common, up to n.
inline uint32_t common_length(const uint8_t* a, const uint8_t* b, uint32_t n) {
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t x = load64(a + i) ^ load64(b + i);
        if (x != 0) {
            if constexpr (std::endian::native == std::endian::little) return i + uint32_t(std::countr_zero(x)) / 8;
            break;
        }
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

inline uint32_t reverse_bits(uint32_t code, uint32_t length) {
    uint32_t r = 0;
    for (uint32_t i = 0; i < length; ++i, code >>= 1) r = (r << 1) | (code & 1);
    return r;
}

// Lengths of a Huffman code for freq (n symbols), none above max_bits
// (Moffat and Katajainen's in-place construction, then the deepest codes
// moved up until the code fits).
void code_lengths(const uint32_t* freq, uint32_t n, uint32_t max_bits, uint8_t* lengths) {
    struct Entry {
        uint32_t key;
        uint16_t symbol;
    };
    Entry a[286];
    uint32_t used = 0;
    for (uint32_t i = 0; i < n; ++i) {
        lengths[i] = 0;
        if (freq[i] != 0) a[used++] = Entry{freq[i], uint16_t(i)};
    }
    if (used == 0) return;
    if (used == 1) {
        lengths[a[0].symbol] = 1;
        return;
    }
    std::sort(a, a + used, [](const Entry& x, const Entry& y) { return x.key < y.key || (x.key == y.key && x.symbol < y.symbol); });
    std::array<uint16_t, 286> order;
    for (uint32_t i = 0; i < used; ++i) order[i] = a[i].symbol;

    const int count = int(used);
    int root = 0, leaf = 2;
    a[0].key += a[1].key;
    for (int next = 1; next < count - 1; ++next) {
        if (leaf >= count || a[root].key < a[leaf].key) {
            a[next].key = a[root].key;
            a[root++].key = uint32_t(next);
        } else {
            a[next].key = a[leaf++].key;
        }
        if (leaf >= count || (root < next && a[root].key < a[leaf].key)) {
            a[next].key += a[root].key;
            a[root++].key = uint32_t(next);
        } else {
            a[next].key += a[leaf++].key;
        }
    }
    a[count - 2].key = 0;
    for (int next = count - 3; next >= 0; --next) a[next].key = a[a[next].key].key + 1;
    {
        int available = 1, taken = 0, depth = 0, next = count - 1;
        root = count - 2;
        while (available > 0) {
            while (root >= 0 && int(a[root].key) == depth) {
                ++taken;
                --root;
            }
            while (available > taken) {
                a[next--].key = uint32_t(depth);
                --available;
            }
            available = 2 * taken;
            ++depth;
            taken = 0;
        }
    }

    uint32_t per_length[33] = {};
    for (uint32_t i = 0; i < used; ++i) ++per_length[std::min(a[i].key, max_bits)];
    uint32_t total = 0;
    for (uint32_t len = max_bits; len >= 1; --len) total += per_length[len] << (max_bits - len);
    while (total != (1u << max_bits)) {
        --per_length[max_bits];
        for (uint32_t len = max_bits - 1; len > 0; --len) {
            if (per_length[len] != 0) {
                --per_length[len];
                per_length[len + 1] += 2;
                break;
            }
        }
        --total;
    }
    // The rarest symbols get the longest codes.
    uint32_t k = 0;
    for (uint32_t len = max_bits; len >= 1; --len) {
        for (uint32_t j = 0; j < per_length[len]; ++j) lengths[order[k++]] = uint8_t(len);
    }
}

// Canonical codes for the lengths, bit-reversed for the stream's order.
void canonical_codes(const uint8_t* lengths, uint32_t n, uint16_t* codes) {
    uint32_t count[16] = {}, next[16] = {};
    for (uint32_t i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    for (uint32_t len = 1, code = 0; len < 16; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (lengths[i] != 0) codes[i] = uint16_t(reverse_bits(next[lengths[i]]++, lengths[i]));
    }
}

struct FixedCodes {
    uint8_t literal_lengths[288];
    uint16_t literal_codes[288];
    uint16_t distance_codes[30];
};

const FixedCodes& fixed_codes() {
    static const FixedCodes codes = [] {
        FixedCodes f{};
        for (uint32_t i = 0; i < 288; ++i) f.literal_lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        canonical_codes(f.literal_lengths, 288, f.literal_codes);
        uint8_t five[30];
        std::fill(std::begin(five), std::end(five), uint8_t(5));
        canonical_codes(five, 30, f.distance_codes);
        return f;
    }();
    return codes;
}

// At least two codes, as some decoders want a code of more than one symbol.
void at_least_two(uint32_t* freq, uint32_t n) {
    uint32_t nonzero = 0;
    for (uint32_t i = 0; i < n; ++i) nonzero += freq[i] != 0;
    for (uint32_t i = 0; nonzero < 2 && i < n; ++i) {
        if (freq[i] == 0) {
            freq[i] = 1;
            ++nonzero;
        }
    }
}

}  // namespace

uint64_t DeflateEncoder::bound(uint64_t n) {
    // Every block but the last holds kMaxSymbols symbols (almost: a match
    // may follow a literal), each of a byte at least.
    const uint64_t blocks = n / (kMaxSymbols - 1) + 1;
    return n + 6 * blocks + 5 * (n / kStoredMax + 1) + 16;
}

void DeflateEncoder::start(uint8_t* out, Grow grow, void* context) {
    grow_ = grow, grow_context_ = context;
    std::memset(head_, 0, sizeof head_);
    symbol_count_ = 0;
    std::memset(literal_freq_, 0, sizeof literal_freq_);
    std::memset(distance_freq_, 0, sizeof distance_freq_);
    pos_ = inserted_ = block_start_ = adler_at_ = mark_pos_ = 0;
    std::memset(mark_literals_, 0, sizeof mark_literals_);
    std::memset(mark_distances_, 0, sizeof mark_distances_);
    mark_symbols_ = 0;
    adler_a_ = 1, adler_b_ = 0;
    out_start_ = out_ = out;
    bit_buffer_ = 0, bits_ = 0;
    out_[0] = 0x78, out_[1] = 0x9c;  // deflate, 32 KiB window; checked header
    out_ += 2;
}

void DeflateEncoder::put_bits(uint32_t value, uint32_t count) {
    bit_buffer_ |= uint64_t(value) << bits_;
    bits_ += count;
    if (bits_ >= 32) {
        const uint32_t low = uint32_t(bit_buffer_);
        const uint8_t b[4] = {uint8_t(low), uint8_t(low >> 8), uint8_t(low >> 16), uint8_t(low >> 24)};
        std::memcpy(out_, b, 4);
        out_ += 4;
        bit_buffer_ >>= 32;
        bits_ -= 32;
    }
}

void DeflateEncoder::align() {
    while (bits_ > 0) {
        *out_++ = uint8_t(bit_buffer_);
        bit_buffer_ >>= 8;
        bits_ = bits_ > 8 ? bits_ - 8 : 0;
    }
    bit_buffer_ = 0;
}

inline uint32_t DeflateEncoder::hash(const uint8_t* p) {
    return uint32_t(((load64(p) << (64 - 8 * kHashLength)) * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
}

inline void DeflateEncoder::insert(const uint8_t* in, size_t at) {
    const uint32_t h = hash(in + at);
    const size_t last = head_[h];
    const size_t back = last == 0 ? 0 : at - (last - 1);
    chain_[at & (kWindow - 1)] = back <= 0xFFFF ? uint16_t(back) : 0;
    head_[h] = uint32_t(at + 1);
}

uint32_t DeflateEncoder::find_match(const uint8_t* in, size_t at, size_t end, uint32_t& distance) {
    while (inserted_ < at && inserted_ + kHashReach <= end) insert(in, inserted_++);
    if (at + kHashReach > end) return 0;
    const uint32_t h = hash(in + at);
    size_t candidate = head_[h];
    if (inserted_ == at) insert(in, inserted_++);
    const uint32_t max_len = uint32_t(std::min<size_t>(kMaxMatch, end - at));
    const size_t limit = at > kWindow ? at - kWindow : 0;
    const uint8_t* s = in + at;
    const uint32_t first = load32(s);
    uint32_t best = kMinMatch - 1;  // the first four bytes compare at once, the rest as they come
    for (uint32_t steps = kMaxChain; candidate != 0; ) {
        const size_t c = candidate - 1;
        if (c < limit) break;
        const uint8_t* m = in + c;
        if (c < at && m[best] == s[best] && load32(m) == first) {
            const uint32_t len = 4 + common_length(m + 4, s + 4, max_len - 4);
            if (len > best) {
                best = len;
                distance = uint32_t(at - c);
                if (len >= kNiceMatch || len >= max_len) break;
            }
        }
        if (--steps == 0) break;
        const uint16_t back = chain_[c & (kWindow - 1)];
        if (back == 0) break;
        candidate = c - back + 1;
    }
    return best >= kMinMatch ? best : 0;
}

namespace {

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KX_ADLER_SSE2 1
// Sums of 16 bytes at a time: a over the bytes, b over a after each byte,
// as 16 a before the block plus the bytes weighted 16 down to 1.
__attribute__((target("sse2"))) size_t adler_sse2(const uint8_t* p, size_t n, uint32_t& a, uint32_t& b) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i high = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9), low = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    size_t done = 0;
    // 5552 bytes at most between reductions keep every sum within 32 bits.
    while (n - done >= 16) {
        const size_t blocks = std::min<size_t>((n - done) / 16, 5552 / 16);
        __m128i sum = zero, before = zero, weighted = zero;
        for (size_t i = 0; i < blocks; ++i) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + done + 16 * i));
            before = _mm_add_epi32(before, sum);
            sum = _mm_add_epi32(sum, _mm_sad_epu8(x, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), high));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), low));
        }
        uint32_t lanes[3][4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[0]), sum);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[1]), before);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[2]), weighted);
        uint64_t total[3] = {};
        for (int k = 0; k < 3; ++k) total[k] = uint64_t(lanes[k][0]) + lanes[k][1] + lanes[k][2] + lanes[k][3];
        const uint64_t bytes = 16 * uint64_t(blocks);
        b = uint32_t((b + bytes * a + 16 * total[1] + total[2]) % 65521);
        a = uint32_t((a + total[0]) % 65521);
        done += size_t(bytes);
    }
    return done;
}

#endif

}  // namespace

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
bool cpu_has_sse2() {
#if defined(__x86_64__)
    return true;
#else
    static const bool has = __builtin_cpu_supports("sse2");
    return has;
#endif
}
#endif

void DeflateEncoder::adler(const uint8_t* p, size_t n) {
    uint32_t a = adler_a_, b = adler_b_;
    size_t at = 0;
#ifdef KX_ADLER_SSE2
    if (cpu_has_sse2()) at = adler_sse2(p, n, a, b);
#endif
    while (at < n) {
        const size_t stop = std::min(n, at + 5552);  // the sums stay within 32 bits
        for (; at < stop; ++at) {
            a += p[at];
            b += a;
        }
        a %= 65521, b %= 65521;
    }
    adler_a_ = a, adler_b_ = b;
}

namespace {

// log2 of x > 0 within about 0.01: the exponent and a quadratic over the
// mantissa, fast enough for the weighing's few hundred a mark.
inline float rough_log2(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    const float exponent = float(int32_t((bits >> 23) & 255) - 128);
    bits = (bits & 0x7FFFFF) | 0x3F800000;
    float m;
    std::memcpy(&m, &bits, 4);
    return exponent + (-0.34484843f * m + 2.02466578f) * m - 0.67487759f;
}

// Bits of an ideal code for symbols of these frequencies.
float entropy_bits(const uint32_t* freq, uint32_t n) {
    uint32_t total = 0;
    float sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (freq[i] == 0) continue;
        total += freq[i];
        sum += float(freq[i]) * rough_log2(float(freq[i]));
    }
    return total == 0 ? 0.0f : float(total) * rough_log2(float(total)) - sum;
}

float block_bits(const uint32_t* literals, const uint32_t* distances) {
    return entropy_bits(literals, 286) + entropy_bits(distances, 30);
}

}  // namespace

// Whether the input since the last mark packs better in a block of its own:
// the picture has changed (a game's picture, then its flat frame and text).
// If so, the block ends at the mark.
void DeflateEncoder::mark(const uint8_t* input, size_t at) {
    if (mark_symbols_ > 0) {
        uint32_t newer_literals[286], newer_distances[30];
        for (uint32_t i = 0; i < 286; ++i) newer_literals[i] = literal_freq_[i] - mark_literals_[i];
        for (uint32_t i = 0; i < 30; ++i) newer_distances[i] = distance_freq_[i] - mark_distances_[i];
        const float together = block_bits(literal_freq_, distance_freq_);
        const float newer = block_bits(newer_literals, newer_distances);
        if (mark_bits_ + newer + kBlockHeaderBits < together) {
            const uint32_t count = symbol_count_, older = mark_symbols_;
            const size_t mark_pos = mark_pos_;
            symbol_count_ = older;
            std::memcpy(literal_freq_, mark_literals_, sizeof literal_freq_);
            std::memcpy(distance_freq_, mark_distances_, sizeof distance_freq_);
            end_block(input, block_start_, mark_pos);
            std::memmove(symbols_, symbols_ + older, (count - older) * sizeof symbols_[0]);
            symbol_count_ = count - older;
            std::memcpy(literal_freq_, newer_literals, sizeof literal_freq_);
            std::memcpy(distance_freq_, newer_distances, sizeof distance_freq_);
            mark_bits_ = newer;
        } else {
            mark_bits_ = together;
        }
    } else {
        mark_bits_ = block_bits(literal_freq_, distance_freq_);
    }
    std::memcpy(mark_literals_, literal_freq_, sizeof mark_literals_);
    std::memcpy(mark_distances_, distance_freq_, sizeof mark_distances_);
    mark_symbols_ = symbol_count_;
    mark_pos_ = at;
}

void DeflateEncoder::compress(const uint8_t* input, size_t end) {
    if (end <= pos_) return;
    adler(input + adler_at_, end - adler_at_);
    adler_at_ = end;

    size_t p = pos_;
    while (p < end) {
        if (symbol_count_ + 2 > kMaxSymbols) end_block(input, block_start_, p);
        if (p - mark_pos_ >= kSegment) mark(input, p);
        uint32_t distance = 0;
        uint32_t len = find_match(input, p, end, distance);
        if (len == 0) {
            symbols_[symbol_count_++] = input[p];
            ++literal_freq_[input[p]];
            ++p;
            continue;
        }
        // A longer match one byte on is worth the literal.
        while (len < kLazyLimit && p + 1 < end && symbol_count_ + 2 < kMaxSymbols) {
            uint32_t next_distance = 0;
            const uint32_t next = find_match(input, p + 1, end, next_distance);
            if (next <= len) break;
            symbols_[symbol_count_++] = input[p];
            ++literal_freq_[input[p]];
            ++p;
            len = next, distance = next_distance;
        }
        symbols_[symbol_count_++] = distance << 9 | len;
        ++literal_freq_[257 + kLengthCodes[len].code];
        ++distance_freq_[distance_code(distance)];
        if (len >= kSkipInsertFrom && inserted_ < p + len - kKeepInserted) inserted_ = p + len - kKeepInserted;
        p += len;
    }
    // The positions the last match covered go into the chains.
    while (inserted_ < end && inserted_ + kHashReach <= end) insert(input, inserted_++);
    pos_ = end;
}

void DeflateEncoder::end_block(const uint8_t* input, size_t from, size_t to) {
    if (from == to) return;
    literal_freq_[kEndOfBlock] = 1;

    // The dynamic codes and the header that describes them.
    uint32_t lit_freq[286], dist_freq[30];
    std::memcpy(lit_freq, literal_freq_, sizeof lit_freq);
    std::memcpy(dist_freq, distance_freq_, sizeof dist_freq);
    at_least_two(dist_freq, 30);
    uint8_t lengths[286 + 30];
    code_lengths(lit_freq, 286, 15, lengths);
    code_lengths(dist_freq, 30, 15, lengths + 286);
    uint32_t hlit = 286, hdist = 30;
    while (hlit > 257 && lengths[hlit - 1] == 0) --hlit;
    while (hdist > 1 && lengths[286 + hdist - 1] == 0) --hdist;
    uint8_t all[286 + 30];
    std::memcpy(all, lengths, hlit);
    std::memcpy(all + hlit, lengths + 286, hdist);
    const uint32_t total = hlit + hdist;
    // Run-length coded: 16 repeats the last length 3-6 times, 17 and 18 give
    // 3-10 and 11-138 zeros.
    uint8_t rle[286 + 30], rle_extra[286 + 30];
    uint32_t rle_count = 0;
    uint32_t cl_freq[19] = {};
    const auto emit = [&](uint8_t code, uint8_t extra) {
        rle[rle_count] = code, rle_extra[rle_count++] = extra;
        ++cl_freq[code];
    };
    for (uint32_t i = 0; i < total;) {
        const uint8_t v = all[i];
        uint32_t run = 1;
        while (i + run < total && all[i + run] == v) ++run;
        i += run;
        if (v == 0) {
            while (run >= 11) {
                const uint32_t r = std::min<uint32_t>(run, 138);
                emit(18, uint8_t(r - 11));
                run -= r;
            }
            if (run >= 3) {
                emit(17, uint8_t(run - 3));
                run = 0;
            }
        } else {
            emit(v, 0);
            --run;
            while (run >= 3) {
                const uint32_t r = std::min<uint32_t>(run, 6);
                emit(16, uint8_t(r - 3));
                run -= r;
            }
        }
        while (run > 0) {
            emit(v, 0);
            --run;
        }
    }
    uint8_t cl_lengths[19];
    uint32_t cl_code_freq[19];
    std::memcpy(cl_code_freq, cl_freq, sizeof cl_code_freq);
    at_least_two(cl_code_freq, 19);  // the code-length code must be complete
    code_lengths(cl_code_freq, 19, 7, cl_lengths);
    uint32_t hclen = 19;
    while (hclen > 4 && cl_lengths[kCodeLengthOrder[hclen - 1]] == 0) --hclen;

    // Each way's size in bits.
    uint64_t extra_bits = 0;
    for (uint32_t c = 0; c < 29; ++c) extra_bits += uint64_t(literal_freq_[257 + c]) * kLengthExtra[c];
    for (uint32_t c = 0; c < 30; ++c) extra_bits += uint64_t(distance_freq_[c]) * kDistanceExtra[c];
    uint64_t dynamic_bits = 3 + 5 + 5 + 4 + 3 * uint64_t(hclen) + extra_bits;
    dynamic_bits += 2 * uint64_t(cl_freq[16]) + 3 * uint64_t(cl_freq[17]) + 7 * uint64_t(cl_freq[18]);
    for (uint32_t c = 0; c < 19; ++c) dynamic_bits += uint64_t(cl_freq[c]) * cl_lengths[c];
    const FixedCodes& fixed = fixed_codes();
    uint64_t fixed_bits = 3 + extra_bits;
    for (uint32_t c = 0; c < 286; ++c) {
        dynamic_bits += uint64_t(literal_freq_[c]) * lengths[c];
        fixed_bits += uint64_t(literal_freq_[c]) * fixed.literal_lengths[c];
    }
    for (uint32_t c = 0; c < 30; ++c) {
        dynamic_bits += uint64_t(distance_freq_[c]) * lengths[286 + c];
        fixed_bits += uint64_t(distance_freq_[c]) * 5;
    }
    const uint64_t bytes = to - from;
    const uint64_t chunks = (bytes + kStoredMax - 1) / kStoredMax;
    const uint64_t stored_bits = 3 + (8 - (bits_ + 3) % 8) % 8 + 32 + (chunks - 1) * 40 + 8 * bytes;
    // The output is made to hold the block before it is written.
    grow_(grow_context_, written() + size_t(std::min({stored_bits, dynamic_bits, fixed_bits}) / 8) + 16);

    if (stored_bits <= dynamic_bits && stored_bits <= fixed_bits) {
        for (size_t at = from; at < to;) {
            const uint32_t n = uint32_t(std::min<size_t>(to - at, kStoredMax));
            put_bits(0, 3);  // not final, stored
            align();
            const uint8_t header[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)};
            std::memcpy(out_, header, 4);
            std::memcpy(out_ + 4, input + at, n);
            out_ += 4 + n;
            at += n;
        }
    } else {
        uint16_t literal_codes[286] = {}, distance_codes[30] = {};
        const uint8_t* literal_lengths = fixed.literal_lengths;
        const uint8_t* distance_lengths = nullptr;
        const uint16_t* lcodes = fixed.literal_codes;
        const uint16_t* dcodes = fixed.distance_codes;
        static constexpr uint8_t kFive[30] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
                                              5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
        distance_lengths = kFive;
        if (dynamic_bits < fixed_bits) {
            put_bits(2 << 1, 3);  // not final, dynamic codes
            put_bits(hlit - 257, 5);
            put_bits(hdist - 1, 5);
            put_bits(hclen - 4, 4);
            for (uint32_t i = 0; i < hclen; ++i) put_bits(cl_lengths[kCodeLengthOrder[i]], 3);
            uint16_t cl_codes[19] = {};
            canonical_codes(cl_lengths, 19, cl_codes);
            static constexpr uint8_t kRepeatBits[3] = {2, 3, 7};
            for (uint32_t i = 0; i < rle_count; ++i) {
                put_bits(cl_codes[rle[i]], cl_lengths[rle[i]]);
                if (rle[i] >= 16) put_bits(rle_extra[i], kRepeatBits[rle[i] - 16]);
            }
            canonical_codes(lengths, 286, literal_codes);
            canonical_codes(lengths + 286, 30, distance_codes);
            literal_lengths = lengths, distance_lengths = lengths + 286;
            lcodes = literal_codes, dcodes = distance_codes;
        } else {
            put_bits(1 << 1, 3);  // not final, fixed codes
        }
        for (uint32_t i = 0; i < symbol_count_; ++i) {
            const uint32_t s = symbols_[i];
            if (s < 256) {
                put_bits(lcodes[s], literal_lengths[s]);
                continue;
            }
            const uint32_t len = s & 511, distance = s >> 9;
            const LengthCode& lc = kLengthCodes[len];
            put_bits(lcodes[257 + lc.code], literal_lengths[257 + lc.code]);
            if (lc.extra != 0) put_bits(len - lc.base, lc.extra);
            const uint32_t dc = distance_code(distance);
            put_bits(dcodes[dc], distance_lengths[dc]);
            if (kDistanceExtra[dc] != 0) put_bits(distance - kDistanceBase[dc], kDistanceExtra[dc]);
        }
        put_bits(lcodes[kEndOfBlock], literal_lengths[kEndOfBlock]);
    }
    symbol_count_ = 0;
    std::memset(literal_freq_, 0, sizeof literal_freq_);
    std::memset(distance_freq_, 0, sizeof distance_freq_);
    block_start_ = to;
    std::memset(mark_literals_, 0, sizeof mark_literals_);
    std::memset(mark_distances_, 0, sizeof mark_distances_);
    mark_symbols_ = 0;
    mark_pos_ = to;
}

size_t DeflateEncoder::finish(const uint8_t* input) {
    end_block(input, block_start_, pos_);
    grow_(grow_context_, written() + 16);
    put_bits(1 | 1 << 1, 3);  // final, fixed codes
    put_bits(0, 7);           // end of block
    align();
    const uint32_t adler = adler_b_ << 16 | adler_a_;
    const uint8_t tail[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)};
    std::memcpy(out_, tail, 4);
    out_ += 4;
    return size_t(out_ - out_start_);
}

}  // namespace kx
