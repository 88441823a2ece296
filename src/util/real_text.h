// Reading a real number from text, the way the module reads cvar values and
// the bounds of the server's cvar checks.
#pragma once

namespace kx {

// Leading blanks, one sign, digits, a decimal point and an exponent, as the
// C library's text-to-double reads a plain number; reading stops at the
// first other character and no number at all gives 0. Unlike that function
// it ignores the locale and reads "inf", "nan" and hexadecimal forms as 0.
// Too large a magnitude gives +-HUGE_VAL, too small a one +-0. Null reads
// as 0.
double parse_real(const char* text);

}  // namespace kx
