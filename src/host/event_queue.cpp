#include "host/event_queue.h"

#include <cstring>
#include <new>
#include <utility>

#include "commands/dispatch.h"
#include "host/module.h"
#include "server/inbound.h"
#include "util/ticks.h"

namespace kx {

namespace {

constexpr uint32_t kMaxPacketsPerPass = 4;

// Runs the handler; 1 when the event was accepted.
int handle(Module& m, HostInterface* host, EventEntry& e) {
    switch (e.type) {
        case KX_CB_EVENT_PACKET:
            return m.inbound_router(m, host, e.length, reinterpret_cast<const uint8_t*>(e.data.get()));
        case KX_CB_EVENT_CONSOLE:
            dispatch_command(m, host, e.length, e.data.get(), 0, 1);
            return 1;
        default:
            return 0;
    }
}

}  // namespace

const char* queue_event(EventQueue& queue, int32_t type, int32_t length, const void* data, int32_t retries) {
    if (queue.count >= kEventQueueSize) return kEventOverflowText;
    std::unique_ptr<char[]> copy;
    int32_t stored_length = 0;
    if (data != nullptr) {
        stored_length = length;
        size_t bytes = length > 0 ? static_cast<size_t>(length) : 0;
        copy.reset(new (std::nothrow) char[bytes + 1]);
        if (!copy) return kEventOverflowText;
        if (bytes > 0) std::memcpy(copy.get(), data, bytes);
        copy[bytes] = '\0';
    }
    EventEntry& e = queue.entries[queue.count];
    e.type = type;
    e.length = stored_length;
    e.retries = retries;
    e.data = std::move(copy);
    queue.count += 1;
    return nullptr;
}

void run_event(Module& m, HostInterface* host, int index) {
    EventEntry& e = m.events.entries[index];
    // The handler may queue more events; keep this one's copy alive meanwhile.
    std::unique_ptr<char[]> data = std::move(e.data);
    EventEntry running{e.type, e.length, e.retries, std::move(data)};
    bool dropped = running.type == 15 || running.type == 16;
    if (!dropped && handle(m, host, running) == 0 && running.retries > 0) {
        queue_event(m.events, running.type, running.length, running.data.get(), running.retries - 1);
    }
}

void run_newest_event(Module& m, HostInterface* host) {
    if (m.events.count == 0) return;
    m.events.count -= 1;
    run_event(m, host, m.events.count);
}

void run_event_pass(Module& m, HostInterface* host, int budget, bool enabled_before) {
    EventQueue& q = m.events;
    int n = q.count;
    uint32_t start = m.platform.tick();
    m.link.packets_out = 0;
    int i = 0;
    while (i < n) {
        if (budget != 0 && elapsed_ticks(m.platform.tick(), start) >= budget) break;
        run_event(m, host, i);
        ++i;
        if (m.link.packets_out > kMaxPacketsPerPass) break;
        if (!enabled_before && m.enabled) break;
    }
    if (i < q.count) {
        for (int k = i; k < q.count; ++k) q.entries[k - i] = std::move(q.entries[k]);
        q.count -= i;
    } else {
        q.count = 0;
    }
}

}  // namespace kx
