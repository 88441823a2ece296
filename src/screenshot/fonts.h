// The two bitmap fonts of the screenshot overlay, kept as text in the source
// ("X" on, "." off) and converted once into pixel masks of 0 and 255.
#pragma once

#include <cstdint>

namespace kx {

inline constexpr int kGlyphWidth = 7;
inline constexpr int kGlyphHeight = 11;
inline constexpr int kGlyphCount = 95;  // characters 32 to 126
inline constexpr int kHexGlyphHeight = 5;

// Converts both fonts from their text form, once; later calls do nothing.
void prepare_fonts();

// The 7 x 11 mask of a character from 32 to 126, row by row (77 bytes);
// null for any other character.
const uint8_t* glyph_mask(int character);

// The 7 x 5 mask of a hexadecimal digit 0 to 15 (35 bytes).
const uint8_t* hex_glyph_mask(int digit);

}  // namespace kx
