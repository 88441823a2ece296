#include "host/event_queue.h"

#include <cstring>
#include <new>
#include <utility>

#include "commands/command_dispatch.h"
#include "host/module.h"
#include "server/inbound.h"
#include "util/ticks.h"
#include "host/step_timer.h"

namespace kx {

namespace {

constexpr uint32_t kMaxPacketsPerPass = 4;

// Runs the handler; 1 when the event was accepted. word is what the host
// passed as c: a retry count, or for a console line its origin flags.
int handle(Module& m, HostInterface* host, int32_t type, int32_t length, char* data, int32_t word) {
    switch (type) {
        case KX_CB_EVENT_PACKET:
            return m.inbound_router(m, host, length, reinterpret_cast<const uint8_t*>(data));
        case KX_CB_EVENT_CONSOLE: {
            const LineOrigin origin(m.commands, (word & KX_LINE_TYPED) != 0);
            dispatch_command(m, host, length, data, 0, 1);
            return 1;
        }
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
        if (length > kMaxEventLength) return kEventOverflowText;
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
    KX_STEP("event");
    EventQueue& q = m.events;
    EventEntry& e = q.entries[index];
    const int32_t type = e.type, length = e.length, retries = e.retries;
    // The handler may queue more events, even into this slot; the copy stays
    // with the queue meanwhile (and releases one an abandoned run left).
    q.running = std::move(e.data);
    const bool dropped = type == 15 || type == 16;
    if (!dropped && handle(m, host, type, length, q.running.get(), retries) == 0 && retries > 0) {
        queue_event(q, type, length, q.running.get(), retries - 1);
    }
    q.running.reset();
}

void run_newest_event(Module& m, HostInterface* host) {
    settle_event_pass(m.events);
    if (m.events.count == 0) return;
    m.events.count -= 1;
    run_event(m, host, m.events.count);
}

void run_event_pass(Module& m, HostInterface* host, int budget, bool enabled_before) {
    EventQueue& q = m.events;
    settle_event_pass(q);
    int n = q.count;
    uint32_t start = m.platform.tick();
    m.link.packets_out = 0;
    int i = 0;
    while (i < n) {
        if (budget != 0 && elapsed_ticks(m.platform.tick(), start) >= budget) break;
        // Taken before it runs: an interrupted run counts as done.
        q.taken = i + 1;
        run_event(m, host, i);
        ++i;
        if (m.link.packets_out > kMaxPacketsPerPass) break;
        if (!enabled_before && m.enabled) break;
    }
    settle_event_pass(q);
}

void settle_event_pass(EventQueue& q) {
    const int taken = q.taken;
    q.taken = 0;
    q.running.reset();
    if (taken <= 0) return;
    if (taken < q.count) {
        for (int k = taken; k < q.count; ++k) q.entries[k - taken] = std::move(q.entries[k]);
        q.count -= taken;
    } else {
        q.count = 0;
    }
}

}  // namespace kx
