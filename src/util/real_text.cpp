#include "util/real_text.h"

#include <cctype>
#include <charconv>
#include <cmath>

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
    const auto result = std::from_chars(start, p, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        value = significant + exponent > 0 ? HUGE_VAL : 0.0;
    } else if (result.ec != std::errc()) {
        value = 0.0;
    }
    return negative ? -value : value;
}

}  // namespace kx
