// The PNG file of a screenshot: signature, IHDR (RGB, 8 bits per channel),
// one tEXt chunk with the overlay description, one IDAT chunk, IEND.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kx {

inline constexpr const char* kPngTextKeyword = "Kestrix";  // seven characters
inline constexpr uint32_t kPngOverhead = 77;               // file bytes besides description and data

// Bytes of the file for a description and compressed data of these lengths.
inline uint64_t png_file_size(size_t description_length, size_t compressed_length) {
    return uint64_t(description_length) + compressed_length + kPngOverhead;
}

// Lays out the file in out, which holds png_file_size bytes; returns them.
size_t write_png(uint8_t* out, const uint8_t* compressed, size_t compressed_length, uint32_t width, uint32_t height,
                 const std::string& description);

}  // namespace kx
