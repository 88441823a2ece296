// CRC-32 as PNG defines it: polynomial 0xEDB88320 (reflected), initial
// value and final XOR 0xFFFFFFFF.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx {

// The CRC of length bytes; continue a running CRC by passing it as crc.
uint32_t crc32_of(const uint8_t* data, size_t length, uint32_t crc = 0);

}  // namespace kx
