#include "util/file_name.h"

#include <cstring>

#include "util/text.h"

namespace kx {

namespace {

constexpr const char* kDeviceWords[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};

// A digit that Windows accepts after COM or LPT: 0-9, or superscript 1, 2
// or 3 as one Latin-1 byte or as its UTF-8 pair.
bool is_port_digit(const char* text, size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const auto superscript = [](unsigned char c) { return c == 0xB9 || c == 0xB2 || c == 0xB3; };
    if (length == 1) return (bytes[0] >= '0' && bytes[0] <= '9') || superscript(bytes[0]);
    return length == 2 && bytes[0] == 0xC2 && superscript(bytes[1]);
}

// The first length bytes of text are word, in any case.
bool is_word(const char* text, size_t length, const char* word) {
    return std::strlen(word) == length && starts_with_ignore_case(text, word);
}

}  // namespace

bool is_device_name(const char* name) {
    if (name == nullptr) return false;
    // The system drops everything from the first dot and the blanks before
    // it: "nul .txt" and "lpt1.x.htm" are devices too.
    size_t length = std::strcspn(name, ".");
    while (length > 0 && name[length - 1] == ' ') --length;
    for (const char* device : kDeviceWords) {
        if (is_word(name, length, device)) return true;
    }
    return length > 3 && (starts_with_ignore_case(name, "COM") || starts_with_ignore_case(name, "LPT")) &&
           is_port_digit(name + 3, length - 3);
}

bool is_plain_file_name(const char* name) {
    if (name == nullptr || name[0] == '\0') return false;
    if (std::strpbrk(name, "\\/:") != nullptr || std::strstr(name, "..") != nullptr) return false;
    // Writing "com1.cfg" on Windows would reach a serial port.
    return !is_device_name(name);
}

}  // namespace kx
