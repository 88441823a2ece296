// The deflate encoder's streams, inflated by zlib.
#include "screenshot/deflate_encoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

namespace kx::test {
namespace {

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return v;
}

// Compresses input in pieces of the given size (the last one shorter).
std::vector<uint8_t> compress(DeflateEncoder& e, const std::vector<uint8_t>& input, size_t piece) {
    // The output as the encoder asks for it, within the bound.
    struct Output {
        std::vector<uint8_t> bytes;
        size_t asked = 2;
    } out{std::vector<uint8_t>(DeflateEncoder::bound(input.size()))};
    e.start(out.bytes.data(), [](void* context, size_t bytes) {
        Output& o = *static_cast<Output*>(context);
        EXPECT_LE(bytes, o.bytes.size());
        o.asked = std::max(o.asked, bytes);
    }, &out);
    for (size_t end = 0; end < input.size();) {
        end = std::min(input.size(), end + piece);
        e.compress(input.data(), end);
        EXPECT_EQ(e.done(), end);
    }
    const size_t n = e.finish(input.data());
    EXPECT_LE(n, out.asked);
    out.bytes.resize(n);
    return out.bytes;
}

// zlib's inflate, with the header, every block and the checksum checked.
std::vector<uint8_t> inflate_all(const std::vector<uint8_t>& stream, size_t expected) {
    std::vector<uint8_t> out(expected + 1);
    uLongf n = uLongf(out.size());
    const int r = uncompress(out.data(), &n, stream.data(), uLong(stream.size()));
    EXPECT_EQ(r, Z_OK);
    out.resize(r == Z_OK ? n : 0);
    return out;
}

struct Case {
    std::string name;
    std::vector<uint8_t> input;
};

std::vector<Case> cases() {
    std::vector<Case> c;
    c.push_back({"empty", {}});
    c.push_back({"one byte", {42}});
    c.push_back({"seven bytes", {1, 2, 3, 4, 5, 6, 7}});
    c.push_back({"all zero", std::vector<uint8_t>(200000, 0)});
    c.push_back({"random", random_bytes(100000, 1)});
    // A random 32 KiB block and again: matches at the window's last distance.
    std::vector<uint8_t> repeat = random_bytes(32768, 2);
    repeat.insert(repeat.end(), repeat.begin(), repeat.end());
    c.push_back({"repeat at 32768", repeat});
    // One byte further: out of the window, nothing to match.
    std::vector<uint8_t> far = random_bytes(32769, 3);
    far.insert(far.end(), far.begin(), far.begin() + 32769);
    c.push_back({"repeat at 32769", far});
    // Short runs and repeats of every length and distance.
    std::vector<uint8_t> mixed;
    const std::vector<uint8_t> noise = random_bytes(300000, 4);
    for (size_t i = 0; mixed.size() < 300000; ++i) {
        const size_t run = noise[i] % 300, back = 1 + (size_t(noise[i + 1]) << 7 | noise[i + 2]) % 40000;
        if (noise[i + 3] < 100 || mixed.size() < back) {
            mixed.insert(mixed.end(), noise.begin() + i, noise.begin() + i + run % 20);
        } else {
            for (size_t k = 0; k < run; ++k) mixed.push_back(mixed[mixed.size() - back]);
        }
    }
    c.push_back({"mixed", mixed});
    // Few distinct bytes (a picture's flat areas and edges): codes of one or
    // two symbols and long runs of equal code lengths.
    std::vector<uint8_t> two(70000);
    for (size_t i = 0; i < two.size(); ++i) two[i] = noise[i] < 3 ? 255 : 0;
    c.push_back({"two bytes", two});
    // Noise of small bytes, then runs of a few values: the statistics change
    // and a block ends where they did.
    std::vector<uint8_t> change(150000);
    for (size_t i = 0; i < change.size(); ++i) change[i] = i < 50000 ? noise[i] % 16 : uint8_t(200 + (i / 37) % 3);
    c.push_back({"change of statistics", change});
    return c;
}

TEST(DeflateEncoder, EveryInputInflatesToItselfInPiecesOfAnySize) {
    const auto encoder = std::make_unique<DeflateEncoder>();
    DeflateEncoder& e = *encoder;
    for (const Case& c : cases()) {
        for (size_t piece : {size_t(1), size_t(7), size_t(1000), size_t(16384), size_t(1) << 30}) {
            if (piece == 1 && c.input.size() > 100000) continue;
            const std::vector<uint8_t> stream = compress(e, c.input, piece);
            EXPECT_EQ(inflate_all(stream, c.input.size()), c.input) << c.name << ", pieces of " << piece;
        }
    }
}

TEST(DeflateEncoder, MatchesReachBackAcrossPiecesAndBlocks) {
    const auto encoder = std::make_unique<DeflateEncoder>();
    DeflateEncoder& e = *encoder;
    // 20 KB of noise, then the same again: the second copy is matches into
    // the first whatever the pieces, so the stream is about one copy.
    std::vector<uint8_t> input = random_bytes(20000, 5);
    input.insert(input.end(), input.begin(), input.end());
    for (size_t piece : {size_t(20000), size_t(5000), size_t(1) << 30}) {
        const std::vector<uint8_t> stream = compress(e, input, piece);
        EXPECT_LT(stream.size(), 20000u * 105 / 100) << piece;
        EXPECT_EQ(inflate_all(stream, input.size()), input);
    }
    // Flat input packs to next to nothing.
    EXPECT_LT(compress(e, std::vector<uint8_t>(1 << 20, 7), 16384).size(), 2000u);
}

TEST(DeflateEncoder, AReusedEncoderGivesWhatAFreshOneGives) {
    const std::vector<uint8_t> first = random_bytes(90000, 6);
    std::vector<uint8_t> second = random_bytes(3000, 7);
    for (int i = 0; i < 5; ++i) second.insert(second.end(), second.begin(), second.begin() + 3000);
    const auto used = std::make_unique<DeflateEncoder>(), fresh = std::make_unique<DeflateEncoder>();
    compress(*used, first, 4096);
    EXPECT_EQ(compress(*used, second, 4096), compress(*fresh, second, 4096));
}

}  // namespace
}  // namespace kx::test
