#include "util/digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kestrix/shared_values.h"

namespace kx {
namespace {

std::string hex_of(const void* data, size_t length, uint32_t seed = 0) {
    DigestState state;
    return digest_hex(digest_of(state, data, length, seed));
}

std::string hex_of(const std::string& text, uint32_t seed = 0) { return hex_of(text.data(), text.size(), seed); }

struct KnownDigest {
    std::string input;
    const char* hex;
};

// The test suite of RFC 1321, appendix A.5, in upper case.
TEST(Digest, MatchesRfc1321TestSuite) {
    const KnownDigest cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const KnownDigest& c : cases) EXPECT_EQ(hex_of(c.input), c.hex) << '"' << c.input << '"';
}

// Lengths around the padding: 55 still fits the length field in the last
// block, 56 to 63 need a second padding block, 64 and 65 cross a full block.
// Expected values from md5sum.
TEST(Digest, PaddingBoundaries) {
    const struct {
        size_t length;
        const char* hex;
    } cases[] = {
        {55, "EF1772B6DFF9A122358552954AD0DF65"}, {56, "3B0C8AC703F828B04C6C197006D17218"},
        {63, "B06521F39153D618550606BE297466D5"}, {64, "014842D480B571495A4A0363793F7367"},
        {65, "C743A45E0D2E6A95CB859ADAE0248435"}, {128, "E510683B3F5FFE4093D021808BC6FF70"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex_of(std::string(c.length, 'a')), c.hex) << c.length << " bytes";
}

// Every byte value, so a sign-extended char in the block loader would show.
TEST(Digest, AllByteValues) {
    std::vector<uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i) bytes[size_t(i)] = uint8_t(i);
    EXPECT_EQ(hex_of(bytes.data(), bytes.size()), "E2C865DB4162BED963BFAA9EF6AC18F0");
}

// Pieces of every size from 1 to 130 bytes, so that partial blocks are
// filled, completed and carried over in all positions.
TEST(Digest, PiecewiseEqualsWhole) {
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31 + 7);
    for (size_t piece = 1; piece <= 130; ++piece) {
        DigestState state;
        digest_begin(state, 0);
        for (size_t at = 0; at < data.size(); at += piece) {
            digest_add(state, data.data() + at, std::min(piece, data.size() - at));
        }
        digest_end(state);
        ASSERT_STREQ(digest_hex(state), "737E8D6936EB9EEA5A227F693AA115A1") << "pieces of " << piece;
    }
}

TEST(Digest, ZeroLengthAddChangesNothing) {
    DigestState state;
    digest_begin(state, 0);
    digest_add(state, nullptr, 0);
    digest_add(state, "abc", 3);
    digest_add(state, nullptr, 0);
    digest_end(state);
    EXPECT_STREQ(digest_hex(state), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(Digest, BitCountIsLowWordFirst) {
    DigestState state;
    digest_begin(state, 0);
    digest_add(state, std::string(100, 'x').data(), 100);
    EXPECT_EQ(state.bit_count[0], 800u);
    EXPECT_EQ(state.bit_count[1], 0u);
}

// The game server recomputes seeded digests, so the seed must enter exactly
// as the shared multipliers say and nowhere else.
TEST(SeededDigest, StartsFromShiftedChainingWords) {
    const uint32_t plain[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
    const uint32_t seed = 0xDEADBEEFu;
    DigestState state;
    digest_begin(state, seed);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(state.chain[i], uint32_t(plain[i] + seed * shared::kDigestSeedMultipliers[i]));
}

// Worked out with an independent MD5 started from the shifted chaining
// words; the second input crosses several whole blocks in one add.
TEST(SeededDigest, KnownAnswers) {
    std::vector<uint8_t> pattern(1000);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 31 + 7);
    EXPECT_EQ(hex_of(std::string("abc"), 12345), "86C658C4D80198E431FF610C725E8389");
    EXPECT_EQ(hex_of(pattern.data(), pattern.size(), 0xDEADBEEFu), "00157662541AA6C1D120CBAF9FBABD0B");
}

TEST(SeededDigest, DiffersFromPlainAndIsStable) {
    const std::string input = "abc";
    const std::string plain = hex_of(input, 0);
    const std::string seeded = hex_of(input, 12345);
    EXPECT_NE(seeded, plain);
    EXPECT_EQ(hex_of(input, 12345), seeded);
    EXPECT_NE(hex_of(input, 12346), seeded);
    EXPECT_NE(hex_of("", 1), hex_of("", 0));
}

TEST(DigestHex, IsUpperCaseAndKeptInState) {
    DigestState state;
    const char* text = digest_hex(digest_of(state, "abc", 3, 0));
    EXPECT_EQ(text, state.hex);
    EXPECT_STREQ(text, "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(state.digest[0], 0x90);
    EXPECT_EQ(state.digest[15], 0x72);
}

TEST(DigestFromHex, ReadsUpperAndLowerCase) {
    const uint8_t expected[16] = {0x90, 0x01, 0x50, 0x98, 0x3C, 0xD2, 0x4F, 0xB0,
                                  0xD6, 0x96, 0x3F, 0x7D, 0x28, 0xE1, 0x7F, 0x72};
    for (const char* text : {"900150983CD24FB0D6963F7D28E17F72", "900150983cd24fb0d6963f7d28e17f72"}) {
        uint8_t digest[16] = {};
        ASSERT_EQ(digest_from_hex(digest, text), 1) << text;
        EXPECT_EQ(std::memcmp(digest, expected, 16), 0) << text;
    }
}

TEST(DigestFromHex, WrongLengthChangesNothing) {
    const std::string valid = "900150983CD24FB0D6963F7D28E17F72";
    for (const std::string& text : {valid.substr(0, 31), valid + "0", std::string()}) {
        uint8_t digest[16];
        std::memset(digest, 0xAB, sizeof digest);
        EXPECT_EQ(digest_from_hex(digest, text.c_str()), 0) << text.size() << " characters";
        for (uint8_t byte : digest) ASSERT_EQ(byte, 0xAB);
    }
}

// A non-digit ends its pair: the byte keeps what was read before it, and the
// next pair starts at its usual place.
TEST(DigestFromHex, NonDigitEndsItsPair) {
    uint8_t digest[16];
    ASSERT_EQ(digest_from_hex(digest, "A?" "?A" "zz" "1g" "ff" "0000000000000000000000"), 1);
    EXPECT_EQ(digest[0], 0x0A);
    EXPECT_EQ(digest[1], 0x00);
    EXPECT_EQ(digest[2], 0x00);
    EXPECT_EQ(digest[3], 0x01);
    EXPECT_EQ(digest[4], 0xFF);
    EXPECT_EQ(digest[5], 0x00);
}

// HMAC-MD5 against RFC 2202's vectors: a short key, a key of text, and a
// key longer than a block (digested first).
TEST(KeyedDigestTest, MatchesTheRfcVectors) {
    const struct {
        std::string key;
        std::string data;
        const char* expected;
    } cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727A3638BB1C13F48EF8158BFC9D"},
        {"Jefe", "what do ya want for nothing?", "750C783E6AB0B503EAA86E310A5DB738"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6B1AB7FE4BD7BF8F0B62E6CE61B9D0CD"},
    };
    for (const auto& c : cases) {
        uint8_t out[kDigestBytes];
        keyed_digest(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out);
        char hex[2 * kDigestBytes + 1];
        for (int i = 0; i < kDigestBytes; ++i) std::snprintf(hex + 2 * i, 3, "%02X", out[i]);
        EXPECT_STREQ(hex, c.expected) << c.data;
    }
}

}  // namespace
}  // namespace kx
