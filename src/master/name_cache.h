// The name cache "kxns.dat": 8-byte entries that map host names to IPv4
// addresses without the system's name service. Entry bytes 0-3 are digest
// bytes 9-12 of the lower-cased name; bytes 4-7 the address XORed with
// digest bytes 0-3. start-up reads at most kNameCacheBytes of the file.
#pragma once

#include <cstdint>

#include "host/module.h"
#include "master/directory_types.h"

namespace kx {

inline constexpr int kNameCacheEntrySize = 8;
inline constexpr int kNameCacheBytes = 1024;  // 128 entries
inline constexpr int kMaxLookupName = 1024;   // characters of a name digested

// A dotted address (a port may follow after ':') is read as it stands;
// any other name is looked up in the cache, a random one of several entries
// for the same name. Returns 1 with address filled, else 0.
int lookup_cached_name(Module& m, const char* name, uint8_t address[4]);

// "%u.%u.%u.%u" of the name's address, or an empty text when not found; an
// empty or null name leaves result untouched.
void cached_address_text(Module& m, const char* name, char result[16]);

// Sets each counted entry's address from its name; a name the cache does
// not know becomes its own address.
void fill_directory_addresses(Module& m, Directory& directory);

}  // namespace kx
