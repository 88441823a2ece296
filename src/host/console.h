// Every message for the player goes through console_print; home_file names
// every file in the module's home directory.
#pragma once

#include <cstdarg>

#include "host/module.h"

namespace kx {

inline constexpr int kMessageSize = 4150;  // 4149 characters and the NUL

// Prints on the host console and, with kx_LogToFile on, appends to
// "kxcl.log". Messages are cut to 4149 characters, and control characters
// become blanks. Always returns 1.
int console_print(Module& m, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Appends one line stamped with local time, month first, ending in CRLF,
// with every control character of the text made a blank. The file is
// opened and closed for every line; failures are silent.
void log_line(Module& m, const char* path, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The home directory followed by name, in one shared buffer that the next
// call overwrites.
const char* home_file(Module& m, const char* name);

// Prints one message under another console prefix, then restores the old one.
int console_print_prefixed(Module& m, const char* prefix, int level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace kx
