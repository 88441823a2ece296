// Directory text: the file "kxcl.db", imported directory files and the
// directory data that master servers send. One parser reads all three;
// one writer produces the file.
#pragma once

#include <cstddef>

#include "host/module.h"
#include "master/directory_types.h"

namespace kx {

inline constexpr const char* kDirectoryHeading = "\r\nTHIS IS A GENERATED FILE - ** DO NOT EDIT **\r\n\r\n";
inline constexpr const char* kCorruptedDataText = "ERROR: Corrupted Data Buffer";

// Parses text into directory, replacing what it held (entry count and mirror
// counts start at 0). length counts the terminating NUL; when the text holds
// a NUL before it, nothing changes and the corrupted-data text is returned.
// The text is upper-cased and cut in place. Returns null on success.
const char* parse_directory(Module& m, char* text, size_t length, Directory& directory);

// The four built-in "S" records (numbers 2 to 5, port 16567) parsed into
// directory, from the master host names of the settings.
void parse_builtin_directory(Module& m, Directory& directory);

// Writes the directory file whole; when it cannot be replaced the old one
// stays and the player is told.
void write_directory(Module& m, const char* path, const Directory& directory);

}  // namespace kx
