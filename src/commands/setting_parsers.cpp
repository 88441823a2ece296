#include "commands/setting_parsers.h"

#include <cstring>

#include "host/console.h"
#include "util/text.h"

namespace kx {

char* match_setting_name(char* line, const char* name) {
    const size_t n = std::strlen(name);
    if (!starts_with_ignore_case(line, name)) return nullptr;
    // Only a blank separates: "kx_Sleep\t100" is not a setting line.
    if (line[n] == '\0') return line + n;
    if (line[n] != ' ') return nullptr;
    line[n] = '\0';
    return line + n + 1;
}

int parse_number_setting(char* line, const char* name, int32_t* value, int32_t minimum, int32_t maximum) {
    char* text = match_setting_name(line, name);
    if (text == nullptr) return 0;
    text = trim_chars(text, " \t\"");
    if (text[0] != '\0') {
        int32_t v = read_signed_decimal(text);
        if (v < minimum) v = minimum;
        if (v > maximum) v = maximum;
        *value = v;
    }
    return 1;
}

int apply_number_setting(Module& m, char* line, const char* name, int32_t* value, int32_t minimum, int32_t maximum) {
    if (!parse_number_setting(line, name, value, minimum, maximum)) return 0;
    console_print(m, 0, "%s = %d (%d to %d)", name, int(*value), int(minimum), int(maximum));
    return 1;
}

int apply_switch_setting(Module& m, char* line, const char* name, int32_t* value) {
    char* text = match_setting_name(line, name);
    if (text == nullptr) return 0;
    text = trim_chars(text, " \t\"");
    if (text[0] != '\0') {
        int32_t v = parse_decimal(text);
        *value = v < 0 ? 0 : (v > 1 ? 1 : v);
    }
    console_print(m, 0, "%s = %d (0=No, 1=Yes)", name, int(*value));
    return 1;
}

int apply_text_setting(Module& m, char* line, const char* name, char* buffer, int max_length, bool secret) {
    char* text = match_setting_name(line, name);
    if (text == nullptr) return 0;
    text = trim_chars(text, " \t");
    size_t n = std::strlen(text);
    if (std::strcmp(text, "\"\"") == 0) {
        buffer[0] = '\0';
    } else if (n > 0) {
        if (n > 1 && text[0] == '"' && text[n - 1] == '"') {
            text[n - 1] = '\0';
            ++text;
        }
        copy_bounded(buffer, text, static_cast<size_t>(max_length));
    }
    // The buffer may be a host field: read no further than its length.
    console_print(m, 0, "%s = %.*s", name, max_length, secret ? masked(buffer) : buffer);
    return 1;
}

const char* masked(const char* secret) { return (secret == nullptr || secret[0] == '\0') ? "" : kSecretMask; }

}  // namespace kx
