#include "master/name_cache.h"

#include <cstring>

#include "util/digest.h"
#include "util/text.h"

namespace kx {

namespace {

// Digits and exactly three dots up to the end or a ':'.
bool is_address_text(const char* name) {
    int dots = 0;
    const char* p = name;
    for (; *p != '\0' && *p != ':'; ++p) {
        if (*p == '.') {
            ++dots;
        } else if (*p < '0' || *p > '9') {
            return false;
        }
    }
    return dots == 3 && p != name;
}

void read_address_text(const char* name, uint8_t address[4]) {
    const char* p = name;
    for (int part = 0; part < 4; ++part) {
        address[part] = static_cast<uint8_t>(uint32_t(parse_decimal(p)) % 256u);
        const char* dot = std::strchr(p, '.');
        p = dot != nullptr ? dot + 1 : "";
    }
}

}  // namespace

int lookup_cached_name(Module& m, const char* name, uint8_t address[4]) {
    if (name == nullptr || name[0] == '\0') return 0;
    if (is_address_text(name)) {
        read_address_text(name, address);
        return 1;
    }
    const uint32_t count = m.name_cache_count <= uint32_t(kNameCacheBytes / kNameCacheEntrySize)
                               ? m.name_cache_count
                               : uint32_t(kNameCacheBytes / kNameCacheEntrySize);
    if (count == 0) return 0;

    char lower[kMaxLookupName + 1];
    copy_bounded(lower, name, kMaxLookupName);
    for (char* p = lower; *p != '\0'; ++p) *p = ascii_lower(*p);
    DigestState state;
    digest_of(state, lower, std::strlen(lower), 0);
    const uint8_t* d = state.digest;

    auto matches = [&](uint32_t i) { return std::memcmp(m.name_cache + i * kNameCacheEntrySize, d + 9, 4) == 0; };
    uint32_t found = 0;
    for (uint32_t i = 0; i < count; ++i) found += matches(i) ? 1 : 0;
    if (found == 0) return 0;
    // Several addresses for one name: spread the choice over them.
    uint32_t wanted = found == 1 ? 1 : uint32_t(m.random.next()) % found + 1;
    for (uint32_t i = 0; i < count; ++i) {
        if (!matches(i) || --wanted != 0) continue;
        const uint8_t* entry = m.name_cache + i * kNameCacheEntrySize;
        for (int k = 0; k < 4; ++k) address[k] = static_cast<uint8_t>(entry[4 + k] ^ d[k]);
        return 1;
    }
    return 0;
}

void cached_address_text(Module& m, const char* name, char result[16]) {
    if (name == nullptr || name[0] == '\0') return;
    uint8_t a[4];
    if (lookup_cached_name(m, name, a) == 0) {
        result[0] = '\0';
        return;
    }
    format_bounded(result, 16, "%u.%u.%u.%u", unsigned(a[0]), unsigned(a[1]), unsigned(a[2]), unsigned(a[3]));
}

void fill_directory_addresses(Module& m, Directory& directory) {
    for (int i = 0; i < directory.count && i < kMaxDirectoryEntries; ++i) {
        DirectoryEntry& entry = directory.entries[i];
        if (entry.name[0] == '\0') continue;
        char found[16] = {};
        cached_address_text(m, entry.name, found);
        copy_bounded(entry.address, found[0] != '\0' ? found : entry.name, kHostNameSize - 1);
    }
}

}  // namespace kx
