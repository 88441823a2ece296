#include "host/identity.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "host/console.h"
#include "host/saved_file.h"
#include "util/digest.h"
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
    if (std::FILE* file = m.platform.open_file(home_file(m, "kxid.dat"), "rb")) {
        size_t got = std::fread(stored, 1, 32, file);
        stored[got] = '\0';
        std::fclose(file);
        if (is_identifier(stored)) {
            for (char& c : stored) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            copy_bounded(m.identity_text, stored, 32);
            return;
        }
    }
    // Mix what differs between machines and runs; the digest spreads it.
    char seed[128];
    format_bounded(seed, sizeof seed, "%u %u %u %s %lld %u", m.session_id, m.process_id, m.platform.tick(),
                   m.random_tag, static_cast<long long>(m.platform.calendar_time()), m.random.next32());
    DigestState state;
    digest_of(state, reinterpret_cast<const uint8_t*>(seed), static_cast<int>(std::strlen(seed)), 0);
    copy_bounded(m.identity_text, digest_hex(state), 32);
    save_file(m, home_file(m, "kxid.dat"), m.identity_text, 32);
}

}  // namespace kx
