#include "util/text.h"

#include <cstdio>
#include <cstring>

namespace kx {

int vformat_bounded(char* buffer, size_t size, const char* format, va_list args) {
    if (buffer == nullptr || size == 0) return -1;
    if (format == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    const int written = std::vsnprintf(buffer, size, format, args);
    buffer[size - 1] = '\0';
    if (written < 0) {
        buffer[0] = '\0';
        return -1;
    }
    if (static_cast<size_t>(written) >= size) return -1;
    return written;
}

int format_bounded(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = vformat_bounded(buffer, size, format, args);
    va_end(args);
    return result;
}

int vappend_bounded(char* buffer, size_t size, const char* format, va_list args) {
    if (buffer == nullptr || size == 0) return -1;
    // strnlen, not strlen: the buffer may arrive without a terminator.
    const size_t used = strnlen(buffer, size);
    if (used >= size - 1) {
        buffer[size - 1] = '\0';
        return static_cast<int>(size - 1);
    }
    return vformat_bounded(buffer + used, size - used, format, args);
}

int append_bounded(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = vappend_bounded(buffer, size, format, args);
    va_end(args);
    return result;
}

char* copy_bounded(char* destination, const char* source, size_t n) {
    if (destination == nullptr) return destination;
    size_t i = 0;
    if (source != nullptr) {
        for (; i < n && source[i] != '\0'; ++i) destination[i] = source[i];
    }
    std::memset(destination + i, 0, n - i + 1);
    return destination;
}

char* blank_control_characters(char* text) {
    if (text == nullptr) return text;
    for (char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 32 || c == 127) *p = ' ';
    }
    return text;
}

int32_t parse_decimal(const char* text) {
    if (text == nullptr) return 0;
    // Unsigned so that overflow wraps without undefined behaviour.
    uint32_t value = 0;
    for (; *text != '\0'; ++text) {
        if (*text == '-') continue;
        if (*text < '0' || *text > '9') break;
        value = value * 10u + static_cast<uint32_t>(*text - '0');
    }
    return static_cast<int32_t>(value);
}

uint32_t parse_hex(const char* text, int limit) {
    if (text == nullptr) return 0;
    uint32_t value = 0;
    for (int digits = 0; limit <= 0 || digits < limit; ++digits) {
        const int d = hex_digit_value(text[digits]);
        if (d < 0) break;
        value = (value << 4) | static_cast<uint32_t>(d);
    }
    return value;
}

int32_t read_signed_decimal(const char* text) {
    if (text == nullptr) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > INT32_MAX) value = int64_t(INT32_MAX) + 1;  // saturate, keep room for INT32_MIN
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

char* trim_chars(char* text, const char* set) {
    // Writable so callers may treat the result like any text they own; it
    // only ever holds its terminator.
    static char empty_text[1] = {'\0'};
    if (text == nullptr) {
        empty_text[0] = '\0';
        return empty_text;
    }
    if (set == nullptr || set[0] == '\0') return text;

    size_t start = 0;
    // strchr also finds the terminator of set, so NUL is checked first.
    while (text[start] != '\0' && std::strchr(set, text[start]) != nullptr) ++start;
    size_t end = start + std::strlen(text + start);
    while (end > start && std::strchr(set, text[end - 1]) != nullptr) --end;

    const size_t length = end - start;
    if (start > 0) std::memmove(text, text + start, length);
    text[length] = '\0';
    return text;
}

const char* find_text(const char* text, const char* pattern, bool exact) {
    if (text == nullptr) return nullptr;
    if (pattern == nullptr || pattern[0] == '\0') return text;
    if (exact) return std::strstr(text, pattern);

    for (const char* start = text; *start != '\0'; ++start) {
        size_t i = 0;
        while (pattern[i] != '\0' && ascii_lower(start[i]) == ascii_lower(pattern[i])) ++i;
        if (pattern[i] == '\0') return start;
        // A mismatch on the text's terminator means no later start can match.
        if (start[i] == '\0') return nullptr;
    }
    return nullptr;
}

char* find_text(char* text, const char* pattern, bool exact) {
    return const_cast<char*>(find_text(static_cast<const char*>(text), pattern, exact));
}

char* format_real(double value, char* buffer, size_t size, int decimals) {
    if (buffer == nullptr || size == 0) return buffer;
    if (decimals < 0) decimals = 0;
    format_bounded(buffer, size, "%.*f", decimals, value);

    // Only a fraction loses its zeros: "100" must stay "100". The point may
    // be a comma if the host switched the C locale.
    const char* point = std::strpbrk(buffer, ".,");
    if (point == nullptr) return buffer;
    size_t end = std::strlen(buffer);
    while (end > 0 && buffer[end - 1] == '0') --end;
    if (buffer + end - 1 == point) --end;
    buffer[end] = '\0';
    return buffer;
}

bool equals_ignore_case(const char* a, const char* b) {
    if (a == nullptr) a = "";
    if (b == nullptr) b = "";
    for (; *a != '\0' && ascii_lower(*a) == ascii_lower(*b); ++a, ++b) {
    }
    return ascii_lower(*a) == ascii_lower(*b);
}

bool starts_with_ignore_case(const char* text, const char* prefix) {
    if (text == nullptr) text = "";
    if (prefix == nullptr) return true;
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (ascii_lower(*text) != ascii_lower(*prefix)) return false;
    }
    return true;
}

}  // namespace kx
