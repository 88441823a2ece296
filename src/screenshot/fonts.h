#pragma once
namespace kx {
// Converts the two built-in bitmap fonts from text into pixel masks, once.
void prepare_fonts();
}  // namespace kx
