/*
 * Turns raw bytes into log text in one pass.
 */
#include "readable.h"

#include <cstdio>

namespace kxtools {

std::string readable(const std::vector<uint8_t>& bytes, size_t limit) {
    std::string text;
    for (uint8_t b : bytes) {
        // The limit counts escaped output and is tested before each byte: with limit 5, "abcd" and
        // a byte 10 give 8 characters.
        if (text.size() >= limit) {
            text += "...";
            break;
        }
        if (b >= 32 && b < 127) {
            text += char(b);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
            text += escaped;
        }
    }
    return text;
}

}  // namespace kxtools
