// Host names to dotted IPv4 texts, and routines of loaded libraries, through
// the platform.
#pragma once

namespace kx {

class Platform;

// A name that already is a dotted IPv4 address (four decimal numbers 0..255
// joined by dots) is copied; any other is looked up and its first address
// written as "a.b.c.d". Returns 1, or 0 with result empty when the name is
// null, empty or cannot be resolved. name and result may be the same buffer.
int resolve_dotted_quad(Platform& platform, const char* name, char result[16]);

// The routine's address, or null when library or name is null or the library
// does not export it.
void* find_proc(Platform& platform, void* library, const char* name);

// True when text is exactly four decimal numbers 0..255 joined by dots.
bool is_dotted_quad(const char* text);

}  // namespace kx
