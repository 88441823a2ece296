#include "screenshot/png_writer.h"

#include <cstring>

#include "screenshot/crc32.h"

namespace kx {

namespace {

struct Out {
    uint8_t* at;
    void bytes(const void* data, size_t n) {
        if (n > 0) std::memcpy(at, data, n);
        at += n;
    }
    void u32(uint32_t v) {
        const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        bytes(b, 4);
    }
    // Writes the CRC of everything from the chunk's type up to here.
    void crc_from(const uint8_t* type) { u32(crc32_of(type, size_t(at - type))); }
};

}  // namespace

size_t write_png(uint8_t* out, const uint8_t* compressed, size_t compressed_length, uint32_t width, uint32_t height,
                 const std::string& description) {
    static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    Out o{out};
    o.bytes(kSignature, sizeof kSignature);

    o.u32(13);
    const uint8_t* type = o.at;
    o.bytes("IHDR", 4);
    o.u32(width);
    o.u32(height);
    const uint8_t header[5] = {8, 2, 0, 0, 0};  // bit depth, truecolour, deflate, no filter method, no interlace
    o.bytes(header, sizeof header);
    o.crc_from(type);

    o.u32(uint32_t(description.size() + 8));
    type = o.at;
    o.bytes("tEXt", 4);
    o.bytes(kPngTextKeyword, 8);  // the keyword and its NUL
    o.bytes(description.data(), description.size());
    o.crc_from(type);

    o.u32(uint32_t(compressed_length));
    type = o.at;
    o.bytes("IDAT", 4);
    o.bytes(compressed, compressed_length);
    o.crc_from(type);

    o.u32(0);
    type = o.at;
    o.bytes("IEND", 4);
    o.crc_from(type);
    return size_t(o.at - out);
}

}  // namespace kx
