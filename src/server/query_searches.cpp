// Search answers: key bindings ('E', kind 'A') and cvar names ('F', 'G',
// 'H', kind 'Q'). Entries go in while the answer stays below its limit;
// later ones are counted but not listed.
#include <cstring>

#include "host/host_calls.h"
#include "kestrix/shared_values.h"
#include "server/cvar_evaluation.h"
#include "server/framing.h"
#include "server/query_answers.h"
#include "server/send_queue.h"
#include "util/home_spelling.h"
#include "util/text.h"

namespace kx {

namespace {

// Flag bits of a cvar the player created, among those of archived, engine
// and server cvars.
constexpr int32_t kUserCvarMask = 0xD1;
constexpr int32_t kUserCvarBits = 0x80;

const char* plural_es(int n) { return n == 1 ? "" : "es"; }
const char* plural_s(int n) { return n == 1 ? "" : "s"; }

// A search answer: its kind byte, then entries, then the count line. The
// buffer holds the entries below their limit plus the longest count line.
struct SearchAnswer {
    explicit SearchAnswer(uint8_t kind) { text[0] = static_cast<char>(kind); }

    // Appends the entry when the answer then stays below limit.
    void add(int limit, const char* format, const char* a, const char* b = nullptr) {
        char entry[kSearchAnswerSize];
        const int n = b != nullptr ? format_bounded(entry, sizeof entry, format, a, b)
                                   : format_bounded(entry, sizeof entry, format, a);
        const size_t length = std::strlen(text);
        if (n > 0 && length + size_t(n) < size_t(limit)) std::memcpy(text + length, entry, size_t(n) + 1);
    }

    void send(Module& m, HostInterface* host, bool queued, int delay_ms) {
        spell_home_folders(text + 1, m.player_homes, kMaxPlayerHomes);  // values and bindings may name paths
        const int length = static_cast<int>(std::strlen(text)) + 1;
        if (queued) {
            queue_message(m, host, text, length, delay_ms);
        } else {
            send_message(m, host, text, length);
        }
    }

    char text[kSearchAnswerSize + 64] = {};
};

// One step of the walks of services 110 and 111: false once the walk ends
// (null name, or no service). buffer receives the flags or the value.
bool next_walk_name(HostInterface* host, int code, char* buffer, char* name) {
    buffer[0] = '\0';
    int asked = 0;
    const kx_word result = call_service(host, code, buffer, &asked);
    if (!asked || result == 0) return false;
    const char* text = reinterpret_cast<const char*>(result);
    copy_bounded(name, text, strnlen(text, kHostTextSize - 1));
    return true;
}

}  // namespace

void answer_binding_search(Module& m, HostInterface* host, const char* text) {
    SearchAnswer answer(shared::kBindingListKind);
    char search[kHostTextSize];
    char key[kHostTextSize];
    char command[kHostTextSize];
    int count = 0;
    int32_t from = 0;
    for (int step = 0; step < kMaxHostWalkSteps; ++step) {
        format_bounded(search, sizeof search, "%d %s", int(from), text);
        if (call_service(host, KX_SVC_FIND_BINDING, search) != 0) break;
        const int32_t index = read_signed_decimal(search);
        // A host that answers with an index before the start would loop.
        if (index < from) break;
        format_bounded(key, sizeof key, "%d", int(index));
        if (call_service(host, KX_SVC_KEY_NAME, key) != 0) break;
        format_bounded(command, sizeof command, "%d", int(index));
        if (call_service(host, KX_SVC_KEY_BINDING, command) != 0) break;
        answer.add(kBindingListLimit, shared::kBindingEntryFormat, key, command);
        ++count;
        if (index == INT32_MAX) break;
        from = index + 1;
    }
    append_bounded(answer.text, sizeof answer.text, shared::kBindingCountFormat, count, plural_es(count));
    answer.send(m, host, true, 2);
}

void answer_cvar_search(Module& m, HostInterface* host, const char* text) {
    SearchAnswer answer(shared::kNameListKind);
    char buffer[kHostTextSize];
    int count = 0;
    for (int step = 0; step < kMaxHostWalkSteps; ++step) {
        // The same search text every time: the host remembers where it stopped.
        copy_bounded(buffer, text, kHostTextSize - 1);
        if (call_service(host, KX_SVC_CVAR_SEARCH, buffer) != 0 || buffer[0] == '\0') break;
        if (is_protected_cvar(buffer)) continue;
        answer.add(kNameListLimit, shared::kNameEntryFormat, buffer);
        ++count;
    }
    append_bounded(answer.text, sizeof answer.text, shared::kCvarMatchCountFormat, count, plural_es(count));
    answer.send(m, host, false, 0);
}

void answer_user_cvars(Module& m, HostInterface* host) {
    SearchAnswer answer(shared::kNameListKind);
    char buffer[kHostTextSize];
    char name[kHostTextSize];
    int count = 0;
    for (int step = 0; step < kMaxHostWalkSteps && next_walk_name(host, KX_SVC_CVAR_WALK, buffer, name); ++step) {
        if (name[0] == '\0' || is_protected_cvar(name)) continue;
        if ((parse_decimal(buffer) & 0xFF & kUserCvarMask) != kUserCvarBits) continue;
        answer.add(kNameListLimit, shared::kNameEntryFormat, name);
        ++count;
    }
    append_bounded(answer.text, sizeof answer.text, shared::kUserCvarCountFormat, count, plural_s(count));
    answer.send(m, host, false, 0);
}

void answer_changed_cvars(Module& m, HostInterface* host) {
    SearchAnswer answer(shared::kNameListKind);
    char buffer[kHostTextSize];
    char name[kHostTextSize];
    int count = 0;
    for (int step = 0; step < kMaxHostWalkSteps && next_walk_name(host, KX_SVC_CVAR_CHANGED, buffer, name); ++step) {
        if (name[0] == '\0' || buffer[0] == '\0' || is_protected_cvar(name)) continue;
        answer.add(kNameListLimit, shared::kNameEntryFormat, name);
        ++count;
    }
    append_bounded(answer.text, sizeof answer.text, shared::kChangedCvarCountFormat, count, plural_s(count));
    answer.send(m, host, false, 0);
}

}  // namespace kx
