#include "util/home_spelling.h"

#include <cctype>
#include <cstring>

namespace kx {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool opens_path(char c) { return c == '\0' || std::strchr(" \t\r\n=:;,\"'*(", c) != nullptr; }

bool same_letter(char a, char b) {
    if (is_separator(a) && is_separator(b)) return true;
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// Length of the folder's name without its trailing separators.
size_t name_length(const char* folder) {
    size_t n = std::strlen(folder);
    while (n > 0 && is_separator(folder[n - 1])) --n;
    return n;
}

void spell_one(char* text, const char* folder) {
    const size_t n = name_length(folder);
    if (n < 2 || (n == 2 && folder[1] == ':')) return;
    for (char* p = text; *p != '\0'; ++p) {
        if (p != text && !opens_path(p[-1])) continue;
        size_t i = 0;
        while (i < n && p[i] != '\0' && same_letter(p[i], folder[i])) ++i;
        if (i < n || !(is_separator(p[n]) || opens_path(p[n]))) continue;
        p[0] = '~';
        std::memmove(p + 1, p + n, std::strlen(p + n) + 1);
    }
}

}  // namespace

void spell_home_folders(char* text, const char (*folders)[256], size_t count) {
    if (text == nullptr || folders == nullptr) return;
    // The longest first: one spelling may hold another (a link below the
    // account's folder).
    bool done[16] = {};
    for (size_t round = 0; round < count && round < 16; ++round) {
        size_t best = count;
        for (size_t i = 0; i < count && i < 16; ++i) {
            if (!done[i] && (best == count || name_length(folders[i]) > name_length(folders[best]))) best = i;
        }
        if (best == count) break;
        done[best] = true;
        spell_one(text, folders[best]);
    }
}

}  // namespace kx
