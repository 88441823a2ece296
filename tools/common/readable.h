// A readable form of bytes for the reference servers' logs: printable
// bytes as they are, the rest as \xNN, cut after limit characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kxtools {

std::string readable(const std::vector<uint8_t>& bytes, size_t limit = 120);
inline std::string readable(const std::string& text, size_t limit = 120) {
    return readable(std::vector<uint8_t>(text.begin(), text.end()), limit);
}

}  // namespace kxtools
