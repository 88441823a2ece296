// The registered names as the game server receives them: 'R', then match,
// password digest and kind of each name that fits.
#include <cstring>

#include "commands/registered_name_state.h"
#include "commands/registered_names.h"
#include "kestrix/shared_values.h"
#include "server/framing.h"
#include "util/text.h"

namespace kx {

void send_registered_names(Module& m, HostInterface* host) {
    char message[shared::kMaxMessageLength];
    message[0] = static_cast<char>(shared::kRegisteredNamesKind);
    message[1] = '\0';
    size_t length = 1;
    const RecordList& names = m.registered_names.names;
    for (int32_t i = 0; i < names.count(); ++i) {
        const auto* name = static_cast<const RegisteredName*>(names.at(i));
        if (name->match[0] == '\0') continue;
        // A name that does not fit is left out; a shorter later one may fit.
        if (length + std::strlen(name->match) + std::strlen(name->password_digest) + 6 >=
            size_t(shared::kRegisteredNamesLimit)) {
            continue;
        }
        append_bounded(message, sizeof message, shared::kRegisteredNameFormat, name->match, name->password_digest,
                       int(name->kind));
        length = std::strlen(message);
    }
    if (length < 2) return;
    send_message(m, host, message, static_cast<int>(length) + 1);
}

}  // namespace kx
