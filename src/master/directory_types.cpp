#include "master/directory_types.h"

namespace kx {

int file_table_index(char kind, char platform) {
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

bool is_file_digest(const char* text) {
    if (text == nullptr) return false;
    int n = 0;
    for (; text[n] != '\0'; ++n) {
        const char c = text[n];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex || n >= 32) return false;
    }
    return n == 32;
}

}  // namespace kx
