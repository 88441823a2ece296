// The directory of master servers: up to four entries, each with its
// mirrors and the tables of valid module files per kind and platform.
#pragma once

#include <cstdint>

#include "util/text.h"

namespace kx {

inline constexpr int kMaxDirectoryEntries = 4;
inline constexpr int kMaxMirrors = 3;         // while parsing; a merge stops at 2
inline constexpr int kMaxMergedMirrors = 2;
inline constexpr int kMaxFileRecords = 8;     // per table
inline constexpr int kHostNameSize = 128;     // 127 characters and NUL
inline constexpr int kFileDigestSize = 33;    // 32 hexadecimal digits and NUL

// Kind letters: agent module, client module, third kind. Platform letters:
// Windows, Linux, "K" (read, never written), "M".
inline constexpr char kFileKinds[3] = {'A', 'C', 'S'};
inline constexpr char kFilePlatforms[4] = {'W', 'L', 'K', 'M'};
inline constexpr int kFileTableCount = 12;

// Index of the table for a kind and a platform letter (upper case), or -1
// when either letter is not one of the above.
inline int file_table_index(char kind, char platform) {
    int k = -1;
    int p = -1;
    for (int i = 0; i < 3; ++i) {
        if (kFileKinds[i] == kind) k = i;
    }
    for (int i = 0; i < 4; ++i) {
        if (kFilePlatforms[i] == platform) p = i;
    }
    return k < 0 || p < 0 ? -1 : k * 4 + p;
}

struct FileRecord {
    int32_t version = 0;
    uint32_t value = 0;                    // unpacked size of the file described
    char digest_1[kFileDigestSize] = {};   // MD5 of the file
    char digest_2[kFileDigestSize] = {};   // second MD5 of the file
};

struct FileTable {
    int32_t count = 0;  // 0..8
    FileRecord records[kMaxFileRecords];
};

struct MirrorRecord {
    int32_t port = 0;
    char name[kHostNameSize] = {};
    char address[kHostNameSize] = {};
};

struct DirectoryEntry {
    int32_t number = 0;       // 1: never queried; 0: handed to the host
    int32_t port = 0;
    int32_t query_count = 0;
    char name[kHostNameSize] = {};
    char address[kHostNameSize] = {};
    FileTable file_tables[kFileTableCount];  // by file_table_index
    int32_t mirror_count = 0;
    MirrorRecord mirrors[kMaxMirrors];
};

struct Directory {
    int32_t count = 0;
    DirectoryEntry entries[kMaxDirectoryEntries];
};

// True when text is exactly 32 digits 0-9, a-f or A-F.
inline bool is_file_digest(const char* text) {
    if (text == nullptr) return false;
    int n = 0;
    for (; text[n] != '\0'; ++n) {
        if (hex_digit_value(text[n]) < 0 || n >= 32) return false;
    }
    return n == 32;
}

}  // namespace kx
