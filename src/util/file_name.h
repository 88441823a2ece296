// Names from outside (a command's argument, a configuration line, a server
// or master message) that become a file in the home directory.
#pragma once

namespace kx {

// A name that stays a file directly inside the folder it is joined to: not
// empty, no separator ('\' or '/'), no "..", no drive colon, and not a
// device name of Windows (is_device_name), on every platform alike.
bool is_plain_file_name(const char* name);

// Whether Windows takes a file name for a device in any folder: CON, PRN,
// AUX, NUL, COM0-9, LPT0-9 (also with the superscript digits 1, 2 and 3 of
// Latin-1 or UTF-8), CONIN$ and CONOUT$, in any case, with anything after
// the first dot and blanks before it.
bool is_device_name(const char* name);

}  // namespace kx
