#include "util/byte_reader.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kx {
namespace {

TEST(ByteReader, ReadsEachWidthAndOrder) {
    const uint8_t bytes[] = {0x01, 0x12, 0x34, 0x12, 0x34, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44, 'h', 'i'};
    ByteReader r(bytes, sizeof bytes);
    EXPECT_EQ(r.read_u8(), 0x01);
    EXPECT_EQ(r.read_u16_be(), 0x1234);
    EXPECT_EQ(r.read_u16_le(), 0x3412);
    EXPECT_EQ(r.read_u32_be(), 0x11223344u);
    EXPECT_EQ(r.read_u32_le(), 0x44332211u);
    char text[2];
    EXPECT_TRUE(r.read_bytes(text, 2));
    EXPECT_EQ(std::memcmp(text, "hi", 2), 0);
    EXPECT_EQ(r.remaining, 0u);
    EXPECT_TRUE(r.ok());
}

TEST(ByteReader, ShortReadFailsStickilyAndCopiesNothing) {
    const uint8_t bytes[] = {0xAA, 0xBB, 0xCC};
    ByteReader r(bytes, sizeof bytes);
    EXPECT_EQ(r.read_u32_le(), 0u);  // only 3 bytes remain
    EXPECT_FALSE(r.ok());
    // Bytes that are there are still refused once the reader has failed.
    EXPECT_EQ(r.read_u8(), 0);
    EXPECT_EQ(r.read_u16_be(), 0);
    uint8_t out[2] = {7, 7};
    EXPECT_FALSE(r.read_bytes(out, 1));
    EXPECT_EQ(out[0], 7);
    EXPECT_FALSE(r.skip(0));
}

TEST(ByteReader, EachReadChecksItsFullWidth) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    struct Case {
        const char* name;
        size_t prefix;  // bytes consumed first, leaving too few for the read
        bool (*read)(ByteReader&);
    };
    const Case cases[] = {
        {"u8", 4, [](ByteReader& r) { return r.read_u8() == 0 && !r.ok(); }},
        {"u16_be", 3, [](ByteReader& r) { return r.read_u16_be() == 0 && !r.ok(); }},
        {"u16_le", 3, [](ByteReader& r) { return r.read_u16_le() == 0 && !r.ok(); }},
        {"u32_be", 1, [](ByteReader& r) { return r.read_u32_be() == 0 && !r.ok(); }},
        {"u32_le", 1, [](ByteReader& r) { return r.read_u32_le() == 0 && !r.ok(); }},
        {"bytes", 2, [](ByteReader& r) { uint8_t b[3]; return !r.read_bytes(b, 3) && !r.ok(); }},
        {"skip", 0, [](ByteReader& r) { return !r.skip(5) && !r.ok(); }},
        {"huge skip", 1, [](ByteReader& r) { return !r.skip(SIZE_MAX) && !r.ok(); }},
    };
    for (const Case& c : cases) {
        ByteReader r(bytes, sizeof bytes);
        ASSERT_TRUE(r.skip(c.prefix));
        EXPECT_TRUE(c.read(r)) << c.name;
    }
}

TEST(ByteReader, NullDataHasNothingToRead) {
    ByteReader r(nullptr, 10);
    EXPECT_EQ(r.remaining, 0u);
    EXPECT_EQ(r.read_u8(), 0);
    EXPECT_FALSE(r.ok());
}

TEST(ByteWriter, WritesEachWidthAndOrder) {
    uint8_t buffer[13] = {};
    ByteWriter w(buffer, sizeof buffer);
    EXPECT_TRUE(w.write_u8(0x01));
    EXPECT_TRUE(w.write_u16_be(0x1234));
    EXPECT_TRUE(w.write_u32_le(0x11223344u));
    EXPECT_TRUE(w.write_u32_be(0x11223344u));
    EXPECT_TRUE(w.write_bytes("ok", 2));
    const uint8_t expected[] = {0x01, 0x12, 0x34, 0x44, 0x33, 0x22, 0x11, 0x11, 0x22, 0x33, 0x44, 'o', 'k'};
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);
    EXPECT_EQ(w.length, sizeof expected);
    EXPECT_EQ(w.remaining(), 0u);
}

TEST(ByteWriter, OverflowFailsStickilyAndWritesNothingMore) {
    uint8_t buffer[6] = {0, 0, 0, 9, 9, 9};
    ByteWriter w(buffer, 5);
    EXPECT_TRUE(w.write_u16_le(0x0102));
    EXPECT_FALSE(w.write_u32_le(0xAABBCCDDu));  // 3 bytes left
    EXPECT_FALSE(w.ok());
    EXPECT_FALSE(w.write_u8(1));
    EXPECT_EQ(w.length, 2u);
    const uint8_t expected[] = {0x02, 0x01, 0, 9, 9, 9};
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);
}

}  // namespace
}  // namespace kx
