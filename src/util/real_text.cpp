#include "util/real_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <locale>
#include <sstream>
#include <string>

namespace kx {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

double parse_real(const char* text) {
    if (text == nullptr) return 0.0;
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }

    // Scan the number's extent first, so that from_chars sees nothing it
    // would read differently (it knows "inf", "nan" and hexadecimal floats).
    const char* start = p;
    long significant = 0;  // integer digits after leading zeros
    int digits = 0;
    while (is_digit(*p)) {
        if (significant > 0 || *p != '0') ++significant;
        ++digits;
        ++p;
    }
    if (*p == '.') {
        ++p;
        while (is_digit(*p)) {
            ++digits;
            ++p;
        }
    }
    if (digits == 0) return 0.0;
    long exponent = 0;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        bool exponent_negative = false;
        if (*q == '+' || *q == '-') {
            exponent_negative = *q == '-';
            ++q;
        }
        if (is_digit(*q)) {
            while (is_digit(*q)) {
                if (exponent < 100000) exponent = exponent * 10 + (*q - '0');
                ++q;
            }
            if (exponent_negative) exponent = -exponent;
            p = q;
        }
    }

    double value = 0.0;
#if defined(__cpp_lib_to_chars)
    const auto result = std::from_chars(start, p, value, std::chars_format::general);
    const bool in_range = result.ec != std::errc::result_out_of_range;
    if (result.ec != std::errc() && in_range) value = 0.0;
#else
    const bool in_range = detail::decimal_through_stream(start, p, value);
#endif
    if (!in_range) value = significant + exponent > 0 ? HUGE_VAL : 0.0;
    return negative ? -value : value;
}

namespace detail {

bool decimal_through_stream(const char* begin, const char* end, double& value) {
    // The classic locale's stream reads with the C library's correctly
    // rounded conversion, whatever locale the game has set.
    std::istringstream in(std::string(begin, end));
    in.imbue(std::locale::classic());
    value = 0.0;
    if (in >> value) return true;
    // On a plain number only a magnitude too large fails; the stream then
    // holds the largest finite value (and 0 after anything else).
    return value == 0.0;
}

}  // namespace detail

}  // namespace kx
