// The masked byte search of the memory scans.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protection/signatures.h"

namespace kx {

inline constexpr size_t kNoMatch = SIZE_MAX;

// The first offset from from on, below limit, at which the pattern matches
// data[0, length): (byte AND mask) equals the pattern's byte for each of its
// bytes, all of which must lie inside data. kNoMatch when there is none.
size_t find_pattern(const uint8_t* data, size_t length, size_t from, size_t limit, const Signature& pattern);

}  // namespace kx
