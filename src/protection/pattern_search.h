// The masked byte search of the memory scans.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protection/signatures.h"

namespace kx {

inline constexpr size_t kNoMatch = SIZE_MAX;

// The first offset from at on, below limit, at which the pattern matches
// data[0, length): (byte AND mask) equals the pattern's byte for each of its
// bytes, all of which must lie inside data. kNoMatch when there is none.
//
// The search spends work from work (a unit for each byte compared and for
// each 16 bytes skipped) and stops when it is spent, whatever the pattern,
// so that a caller can look at its clock between allowances. at is then
// where to go on: one past the match, limit when the range is done, or the
// first position not yet tried.
size_t find_pattern(const uint8_t* data, size_t length, size_t& at, size_t limit, const Signature& pattern,
                    int64_t& work);

// The same without a bound on the work.
size_t find_pattern(const uint8_t* data, size_t length, size_t from, size_t limit, const Signature& pattern);

}  // namespace kx
