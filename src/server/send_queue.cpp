#include "server/send_queue.h"

#include <cstring>

#include "host/module.h"
#include "host/sent_log.h"
#include "server/framing.h"
#include "util/ticks.h"
#include "host/step_timer.h"

namespace kx {

void queue_message(Module& m, HostInterface*, const void* message, int length, int delay_ms) {
    if (message == nullptr || length <= 0 || !take_reply(m.link)) return;
    const uint32_t record =
        record_server_message(m, static_cast<const uint8_t*>(message), length, SentState::waiting);
    uint8_t wrapped[shared::kMaxMessageLength];
    const uint8_t* bytes = apply_envelope(m, static_cast<const uint8_t*>(message), length, wrapped);
    if (length > shared::kMaxMessageLength) length = shared::kMaxMessageLength;

    RecordList& queue = m.link.send_queue;
    QueuedMessage* entry = nullptr;
    for (int32_t i = 0; i < queue.count() && entry == nullptr; ++i) {
        auto* candidate = static_cast<QueuedMessage*>(queue.at(i));
        if (candidate->length == 0) entry = candidate;
    }
    QueuedMessage aside;
    QueuedMessage& target = entry != nullptr ? *entry : aside;
    target.queued_at = m.platform.tick();
    target.delay_ms = delay_ms;
    target.length = length;
    target.sent_record = record;
    std::memcpy(target.bytes, bytes, size_t(length));
    if (entry == nullptr && !queue.append(&aside)) mark_sent_message(m, record, false);  // a failed growth loses it
}

void drain_send_queue(Module& m, HostInterface* host, uint32_t now) {
    KX_STEP("send queue");
    RecordList& queue = m.link.send_queue;
    for (int32_t i = 0; i < queue.count(); ++i) {
        auto* entry = static_cast<QueuedMessage*>(queue.at(i));
        if (entry->length == 0) continue;
        if (elapsed_ticks(now, entry->queued_at) < entry->delay_ms) continue;
        mark_sent_message(m, entry->sent_record, transmit_message(m, host, entry->bytes, entry->length, false));
        entry->length = 0;
    }
}

}  // namespace kx
