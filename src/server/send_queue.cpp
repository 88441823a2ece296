#include "server/send_queue.h"

#include "server/framing.h"
#include "util/ticks.h"

namespace kx {

void drain_send_queue(Module& m, HostInterface* host, uint32_t now) {
    RecordList& queue = m.link.send_queue;
    for (int32_t i = 0; i < queue.count(); ++i) {
        auto* entry = static_cast<QueuedMessage*>(queue.at(i));
        if (entry->length == 0) continue;
        if (elapsed_ticks(now, entry->queued_at) < entry->delay_ms) continue;
        transmit_message(m, host, entry->bytes, entry->length);
        entry->length = 0;
    }
}

}  // namespace kx
