// Names from outside (a command's argument, a configuration line, a server
// or master message) that become a file in the home directory.
#pragma once

namespace kx {

// A name that stays a file directly inside the folder it is joined to: not
// empty, no separator ('\' or '/'), no "..", no drive colon.
bool is_plain_file_name(const char* name);

}  // namespace kx
