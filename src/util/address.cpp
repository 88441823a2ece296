#include "util/address.h"

#include <cstdint>

#include "platform/platform.h"
#include "util/text.h"

namespace kx {

bool is_dotted_quad(const char* text) {
    if (text == nullptr) return false;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *text++ != '.') return false;
        int value = 0;
        int digits = 0;
        // At most three digits, so "0001" and overlong numbers fail early.
        for (; digits < 3 && *text >= '0' && *text <= '9'; ++digits, ++text) {
            value = value * 10 + (*text - '0');
        }
        if (digits == 0 || value > 255) return false;
    }
    return *text == '\0';
}

int resolve_dotted_quad(Platform& platform, const char* name, char result[16]) {
    if (result == nullptr) return 0;
    if (name == nullptr || name[0] == '\0') {
        result[0] = '\0';
        return 0;
    }
    if (is_dotted_quad(name)) {
        // At most 15 characters, so the copy never outruns result; when name
        // is result itself the copy writes each byte back in place.
        if (name != result) copy_bounded(result, name, 15);
        return 1;
    }
    uint8_t address[4];
    // The lookup reads name before result is written, which lets them alias.
    if (!platform.lookup_host(name, address)) {
        result[0] = '\0';
        return 0;
    }
    format_bounded(result, 16, "%u.%u.%u.%u", unsigned{address[0]}, unsigned{address[1]},
                   unsigned{address[2]}, unsigned{address[3]});
    return 1;
}

void* find_proc(Platform& platform, void* library, const char* name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return platform.find_routine(library, name);
}

}  // namespace kx
