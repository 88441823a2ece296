// Bounds-checked access to untrusted bytes and to fixed output buffers.
// Every parser of network, file or package data reads through a ByteReader
// instead of casting structs onto the bytes; a short input sets a sticky
// failure that the parser checks once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kx {

struct ByteReader {
    const uint8_t* data = nullptr;
    size_t remaining = 0;
    bool failed = false;

    ByteReader() = default;
    ByteReader(const void* bytes, size_t size)
        : data(static_cast<const uint8_t*>(bytes)), remaining(bytes != nullptr ? size : 0) {}

    bool ok() const { return !failed; }

    // Each read takes its bytes only when all of them remain; otherwise the
    // reader fails, and from then on every read gives 0 and copies nothing.
    uint8_t read_u8() {
        uint8_t b[1];
        return take(b, 1) ? b[0] : 0;
    }
    uint16_t read_u16_be() {
        uint8_t b[2];
        return take(b, 2) ? static_cast<uint16_t>(b[0] << 8 | b[1]) : 0;
    }
    uint16_t read_u16_le() {
        uint8_t b[2];
        return take(b, 2) ? static_cast<uint16_t>(b[1] << 8 | b[0]) : 0;
    }
    uint32_t read_u32_be() {
        uint8_t b[4];
        if (!take(b, 4)) return 0;
        return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    }
    uint32_t read_u32_le() {
        uint8_t b[4];
        if (!take(b, 4)) return 0;
        return uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0];
    }
    // Copies n bytes into destination; false (destination untouched) on failure.
    bool read_bytes(void* destination, size_t n) { return take(destination, n); }
    bool skip(size_t n) { return take(nullptr, n); }

private:
    bool take(void* destination, size_t n) {
        if (failed || n > remaining) {
            failed = true;
            return false;
        }
        if (destination != nullptr && n > 0) std::memcpy(destination, data, n);
        data += n;
        remaining -= n;
        return true;
    }
};

// The writing counterpart over a caller's fixed buffer: a write that does
// not fit fails the writer, and nothing is written after that.
struct ByteWriter {
    uint8_t* data = nullptr;
    size_t capacity = 0;
    size_t length = 0;
    bool failed = false;

    ByteWriter() = default;
    ByteWriter(void* buffer, size_t size)
        : data(static_cast<uint8_t*>(buffer)), capacity(buffer != nullptr ? size : 0) {}

    bool ok() const { return !failed; }
    size_t remaining() const { return capacity - length; }

    bool write_u8(uint8_t v) { return put(&v, 1); }
    bool write_u16_be(uint16_t v) {
        const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        return put(b, 2);
    }
    bool write_u16_le(uint16_t v) {
        const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        return put(b, 2);
    }
    bool write_u32_be(uint32_t v) {
        const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        return put(b, 4);
    }
    bool write_u32_le(uint32_t v) {
        const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
        return put(b, 4);
    }
    bool write_bytes(const void* source, size_t n) {
        return (source != nullptr || n == 0) ? put(source, n) : (failed = true, false);
    }

private:
    bool put(const void* source, size_t n) {
        if (failed || n > capacity - length) {
            failed = true;
            return false;
        }
        if (n > 0) std::memcpy(data + length, source, n);
        length += n;
        return true;
    }
};

}  // namespace kx
