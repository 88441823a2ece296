// Paths that leave the machine name the player's home folder "~": the
// folder's name is the account's name, which no game server needs.
#pragma once

#include <cstddef>

namespace kx {

// Rewrites text in place: every path that starts with one of the folders
// (the first count entries, empty ones skipped) starts with "~" instead. A
// path starts the text or follows a blank, a line break or one of = : ; , " '
// * ( and the folder's name ends there or at a separator; '/' and '\' match
// each other and letters match in either case. A folder of one character
// or a bare drive is no home and is left alone.
void spell_home_folders(char* text, const char (*folders)[256], size_t count);

}  // namespace kx
