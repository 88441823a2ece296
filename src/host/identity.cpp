#include "host/identity.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "host/console.h"
#include "host/home_files.h"
#include "host/saved_file.h"
#include "util/secure_random.h"
#include "util/text.h"

namespace kx {

namespace {

bool is_identifier(const char* text) {
    if (std::strlen(text) != 32) return false;
    for (int i = 0; i < 32; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

}  // namespace

void obtain_identity(Module& m) {
    char stored[64] = {};
    if (std::FILE* file = m.platform.open_file(home_file(m, kIdentityFileName), "rb")) {
        size_t got = std::fread(stored, 1, 32, file);
        stored[got] = '\0';
        std::fclose(file);
        if (is_identifier(stored)) {
            for (char& c : stored) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            copy_bounded(m.identity_text, stored, 32);
            return;
        }
    }
    // Nobody can work out another player's identifier: it comes from the
    // secure source (tried again on a later call when that fails).
    uint8_t fresh[16];
    if (!secure_random(m.platform, fresh, sizeof fresh)) return;
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < sizeof fresh; ++i) {
        m.identity_text[2 * i] = kDigits[fresh[i] >> 4];
        m.identity_text[2 * i + 1] = kDigits[fresh[i] & 15];
    }
    m.identity_text[32] = '\0';
    save_file(m, home_file(m, kIdentityFileName), m.identity_text, 32);
}

}  // namespace kx
