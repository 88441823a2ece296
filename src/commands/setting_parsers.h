// The three setting parsers. Each one takes a whole trimmed console line and
// a setting's name; when the line names the setting (the name, then the end
// of the line or a blank) it writes NUL behind the name, stores the value if
// one follows, confirms the value in force on the console and returns 1.
// Any other line is left untouched and gives 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/module.h"

namespace kx {

inline constexpr const char* kSecretMask = "********";

// Splits a line that names the setting: NUL behind the name, returns the
// value text (empty when none). Null when the line is not this setting.
char* match_setting_name(char* line, const char* name);

// Number setting clamped into [minimum, maximum]; prints "%s = %d (%d to %d)".
int apply_number_setting(Module& m, char* line, const char* name, int32_t* value, int32_t minimum, int32_t maximum);
// As apply_number_setting without the confirmation; *value is only written
// when a value was given.
int parse_number_setting(char* line, const char* name, int32_t* value, int32_t minimum, int32_t maximum);

// 0/1 setting; every minus sign is skipped. Prints "%s = %d (0=No, 1=Yes)".
int apply_switch_setting(Module& m, char* line, const char* name, int32_t* value);

// Text of at most max_length characters into buffer (max_length + 1 bytes).
// Two double quotes empty it; a quoted value loses its quotes. Prints
// "%s = %s", with a secret's value masked.
int apply_text_setting(Module& m, char* line, const char* name, char* buffer, int max_length, bool secret);

// What a confirmation shows for a secret: the mask, or nothing when empty.
const char* masked(const char* secret);

}  // namespace kx
