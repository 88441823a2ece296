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

namespace detail {

// The conversion parse_real uses where the C++ library has no from_chars
// for double: a plain decimal number (digits, a point, an exponent; no
// sign) in [begin, end) through a stream under the classic locale. Gives
// false, and no useful value, when the magnitude is too large for a double.
bool decimal_through_stream(const char* begin, const char* end, double& value);

}  // namespace detail

}  // namespace kx
