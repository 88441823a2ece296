// The host file entry ('U'): the host lists its game files with a digest
// and a number each; the server asks for one of them by name.
#include <cstring>

#include "host/host_calls.h"
#include "kestrix/shared_values.h"
#include "server/query_answers.h"
#include "server/send_queue.h"
#include "util/arg_list.h"
#include "util/text.h"

namespace kx {

namespace {
constexpr int kHostFileDelayMs = 2;
constexpr int kEntryDigestLength = 32;
}  // namespace

void answer_host_file(Module& m, HostInterface* host, const char* name) {
    char wanted[kQueryNameLength + 1];
    copy_bounded(wanted, name, kQueryNameLength);
    char answer[kFileAnswerSize];
    format_bounded(answer, sizeof answer, shared::kHostFileNotFoundFormat, wanted);

    char index_text[32];
    char entry[kHostTextSize];
    for (long index = 0; index < kMaxHostWalkSteps; ++index) {
        format_bounded(index_text, sizeof index_text, "%ld", index);
        copy_bounded(entry, index_text, kHostTextSize - 1);
        call_service(host, KX_SVC_HOST_LIST, entry);
        // The buffer as it was, a leading backslash or nothing: the list ends.
        if (entry[0] == '\0' || entry[0] == '\\' || std::strcmp(entry, index_text) == 0) break;
        ArgList words(entry, true);
        if (!equals_ignore_case(words.word(0), wanted)) continue;
        char digest[kEntryDigestLength + 1];
        copy_bounded(digest, words.word(1), kEntryDigestLength);
        format_bounded(answer, sizeof answer, shared::kHostFileFoundFormat, words.word(0), digest,
                       static_cast<long>(read_signed_decimal(words.word(2))));
        break;
    }
    queue_message(m, host, answer, static_cast<int>(std::strlen(answer)) + 1, kHostFileDelayMs);
}

}  // namespace kx
