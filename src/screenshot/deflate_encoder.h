// A zlib stream (RFC 1950 around RFC 1951 deflate) made a piece at a time
// over input that lies whole in one buffer: each piece is parsed with hash
// chains and lazy matching against the 32 KiB before it, whatever piece they
// came in. A block ends at 16,384 symbols, or at the last 32 KiB mark when
// what came since is better coded apart (the picture changed); it goes out
// with dynamic Huffman codes, the fixed codes or stored, whichever is
// smallest. The state is about 260 KiB, reset for every stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx {

class DeflateEncoder {
public:
    // Bytes of output a stream over n bytes of input needs at most.
    static uint64_t bound(uint64_t n);

    // Makes the output (whose address never changes) hold at least bytes;
    // the encoder asks before each block it writes.
    using Grow = void (*)(void* context, size_t bytes);

    // Begins a stream written to out, which can grow to bound() bytes at
    // least; it holds 2 bytes already.
    void start(uint8_t* out, Grow grow, void* context);

    // Compresses input[done() .. end), writing the blocks it completes;
    // input before done() is the window and must be as it was. Bytes from end
    // on are not read. A match ends at end: pieces of a few KiB and more
    // lose little.
    void compress(const uint8_t* input, size_t end);

    // Ends the stream: the block under way, a final empty block and the
    // checksum. Returns the stream's length.
    size_t finish(const uint8_t* input);

    size_t done() const { return pos_; }
    size_t written() const { return size_t(out_ - out_start_) + bits_ / 8; }

private:
    static constexpr int kHashBits = 15;
    static constexpr size_t kWindow = 32768;
    // A block ends when it has this many symbols (as zlib's do): its own codes
    // follow the picture as it changes, their header costs little.
    static constexpr size_t kMaxSymbols = 16384;

    static uint32_t hash(const uint8_t* p);  // of the bytes a match must begin with
    uint32_t find_match(const uint8_t* in, size_t at, size_t end, uint32_t& distance);
    void insert(const uint8_t* in, size_t at);
    void adler(const uint8_t* bytes, size_t n);
    void mark(const uint8_t* input, size_t at);
    void end_block(const uint8_t* input, size_t from, size_t to);
    void put_bits(uint32_t value, uint32_t count);
    void align();

    uint32_t head_[1u << kHashBits];  // last position with the hash, plus one (0: none)
    uint16_t chain_[kWindow];         // from a position back to the previous with its hash (0: none)
    uint32_t symbols_[kMaxSymbols];   // a literal (< 256) or a match: distance << 9 | length
    uint32_t symbol_count_ = 0;
    uint32_t literal_freq_[286] = {};
    uint32_t distance_freq_[30] = {};
    // The block's frequencies and symbols at the last weighing, and where it was.
    uint32_t mark_literals_[286] = {};
    uint32_t mark_distances_[30] = {};
    uint32_t mark_symbols_ = 0;
    float mark_bits_ = 0;  // the block's ideal size in bits at the last weighing
    size_t mark_pos_ = 0;
    size_t pos_ = 0;       // input parsed
    size_t inserted_ = 0;  // positions before this are in the hash chains
    size_t block_start_ = 0;
    uint32_t adler_a_ = 1, adler_b_ = 0;
    size_t adler_at_ = 0;
    Grow grow_ = nullptr;
    void* grow_context_ = nullptr;
    uint8_t* out_start_ = nullptr;
    uint8_t* out_ = nullptr;
    uint64_t bit_buffer_ = 0;
    uint32_t bits_ = 0;
};

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// SSE2 is there: always on x86-64, asked of the processor on i386.
bool cpu_has_sse2();
#endif

}  // namespace kx
