// Bounded formatting and copying into fixed-size text buffers, number and
// hex-digit readers, ASCII case, trimming and searching. Texts are 8-bit and
// NUL-terminated; nothing here allocates, and nothing writes past the size
// it is given. The inline helpers serve peer/ and the seeded digest too.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace kx {

// printf into buffer[size]: at most size - 1 characters, buffer[size - 1] is
// always NUL. Returns the characters written, or -1 when the text was cut
// (or the buffer is null or of size 0).
int format_bounded(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int vformat_bounded(char* buffer, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// As format_bounded, behind the text already in the buffer. Returns the
// characters appended, -1 when they were cut. When the present text already
// fills size - 1 characters nothing is written and its length is returned.
int append_bounded(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int vappend_bounded(char* buffer, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Copies at most n characters of source (null reads as empty) and NUL-pads
// the rest; destination must hold n + 1 bytes, destination[n] is always NUL.
char* copy_bounded(char* destination, const char* source, size_t n);

// ASCII lower case of one character. Locale-independent on purpose: the
// host may have set any C locale, and names, cvars and protocol words
// compare the same everywhere.
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Value of one hexadecimal digit of either case, or -1.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The n bytes that the 2n hexadecimal digits at text spell; false at the
// first character that is not a digit (out then holds the bytes before it).
// The caller has checked that the digits are there.
inline bool decode_hex_bytes(const char* text, uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const int high = hex_digit_value(text[2 * i]);
        const int low = hex_digit_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

// Leading decimal digits; every '-' is skipped and does not negate. Stops at
// any other character; null or non-numeric gives 0; overflow wraps.
int32_t parse_decimal(const char* text);

// Leading hexadecimal digits, at most limit of them when limit >= 1, all of
// them otherwise. Null or non-hex gives 0; overflow wraps.
uint32_t parse_hex(const char* text, int limit);

// Signed decimal: leading blanks and one sign, stops at the first non-digit,
// saturates at the int32 range. Non-numeric text (or null) reads as 0.
int32_t read_signed_decimal(const char* text);

// Removes in place every leading and trailing character found in set and
// returns text. A null text yields a shared empty text, never null.
char* trim_chars(char* text, const char* set);

// First occurrence of pattern in text: case-sensitive when exact, otherwise
// ignoring ASCII case. A null or empty pattern gives text itself; no match
// (or a null text) gives null.
const char* find_text(const char* text, const char* pattern, bool exact);
char* find_text(char* text, const char* pattern, bool exact);

// Formats value with the given decimals, then drops trailing zero digits
// and a point left last ("0.500000" -> "0.5", "2.000000" -> "2"). Returns
// buffer.
char* format_real(double value, char* buffer, size_t size, int decimals);

// Turns every control character (codes below 32, and 127) into a blank, in
// place, so that a text from outside stays one line wherever it is shown or
// logged. Returns text; null stays null.
char* blank_control_characters(char* text);

// ASCII case-insensitive comparisons; a null text reads as empty.
bool equals_ignore_case(const char* a, const char* b);
bool starts_with_ignore_case(const char* text, const char* prefix);

}  // namespace kx
