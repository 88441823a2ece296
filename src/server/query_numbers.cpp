// The short numeric answers: the number exchange ('L'), the random status
// ('Q') and the last check status ('W').
#include <cstring>

#include "kestrix/shared_values.h"
#include "server/query_answers.h"
#include "server/send_queue.h"
#include "util/arg_list.h"
#include "util/byte_reader.h"
#include "util/text.h"

namespace kx {

namespace {
constexpr int kNumberAnswerDelayMs = 1;
constexpr int kLastCheckStatusDelayMs = 1;
constexpr int kLastCheckStatusSize = 90;
constexpr uint32_t kRandomStatusDelaySpread = 15;
constexpr int kRandomStatusDelayMs = 12;
}  // namespace

void answer_number_exchange(Module& m, HostInterface* host, char* argument) {
    uint32_t value;
    {
        ArgList words(argument, true);
        value = static_cast<uint32_t>(parse_decimal(words.word(1))) ^ static_cast<uint32_t>(parse_decimal(words.word(0)));
    }
    if (value < shared::kNumberAnswerFloor) value += shared::kNumberAnswerFloor;
    char answer[32];
    const int n = format_bounded(answer, sizeof answer, shared::kNumberAnswerFormat, value);
    if (n > 0) queue_message(m, host, answer, n + 1, kNumberAnswerDelayMs);
}

void answer_random_status(Module& m, HostInterface* host) {
    const int status = shared::kRandomStatusBase + m.random.next() % shared::kRandomStatusSpread;
    char reply[kStatusReplySize];
    const int n = format_bounded(reply, sizeof reply, shared::kStatusReplyFormat, shared::kStatusReplyKind, status);
    const uint32_t now = m.platform.tick();
    m.queries.last_status_time = now;
    if (n > 0) {
        queue_message(m, host, reply, n + 1, static_cast<int>(now % kRandomStatusDelaySpread) + kRandomStatusDelayMs);
    }
}

void answer_last_check_status(Module& m, HostInterface* host) {
    uint8_t answer[kLastCheckStatusSize];
    const int n = format_bounded(reinterpret_cast<char*>(answer), sizeof answer, shared::kLastCheckStatusFormat,
                                 shared::kLastCheckStatusKind, shared::kLastCheckStatusSubkind);
    if (n <= 0) return;
    // The status takes the place of the text's NUL.
    ByteWriter w(answer + n, sizeof answer - size_t(n));
    w.write_u32_le(static_cast<uint32_t>(m.queries.last_check_status));
    if (w.ok()) queue_message(m, host, answer, n + 4, kLastCheckStatusDelayMs);
}

}  // namespace kx
