// PNG files as a reader sees them: decoded with libpng (every chunk's CRC
// checked) and walked chunk by chunk.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kx::test {

struct DecodedPng {
    bool ok = false;
    std::string error;
    uint32_t width = 0;
    uint32_t height = 0;
    int bit_depth = 0;
    int colour_type = 0;
    std::vector<uint8_t> rgb;  // width * height * 3, rows top down
    std::vector<std::pair<std::string, std::string>> texts;  // keyword, text

    const uint8_t* pixel(uint32_t x, uint32_t y) const { return rgb.data() + (size_t(y) * width + x) * 3; }
};

// Decodes with libpng; a CRC error in any chunk, critical or not, fails.
DecodedPng decode_png(const std::vector<uint8_t>& file);

struct PngChunk {
    std::string type;
    uint32_t length = 0;
    size_t offset = 0;   // of the length field
    bool crc_ok = false;
};

// The chunks after the signature, each with its CRC checked on its own;
// empty when the signature is wrong.
std::vector<PngChunk> png_chunks(const std::vector<uint8_t>& file);

std::vector<uint8_t> read_file(const std::string& path);

}  // namespace kx::test
