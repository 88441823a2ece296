// Deferred events: packets and console lines that the host posts through cb
// are copied here and run later inside ca.
#pragma once

#include <cstdint>
#include <memory>

#include "kestrix/host.h"

namespace kx {

struct Module;

inline constexpr int kEventQueueSize = 256;
inline constexpr const char* kEventOverflowText = "KX ERROR: Event Overflow";

struct EventEntry {
    int32_t type = 0;
    int32_t length = 0;   // 0 when the event has no data
    int32_t retries = 0;
    std::unique_ptr<char[]> data;  // length bytes and a NUL, or null
};

struct EventQueue {
    EventEntry entries[kEventQueueSize];
    int32_t count = 0;
};

// Copies the host's data and appends the event. Returns null, or the overflow
// text when the queue is full. A copy that cannot be allocated refuses the
// event the same way, so the host learns that it was lost.
const char* queue_event(EventQueue& queue, int32_t type, int32_t length, const void* data, int32_t retries);

// Runs the entry at index, queues it again when it was rejected and has
// retries left, and releases its copy.
void run_event(Module& m, HostInterface* host, int index);

// ca with a negative budget: runs the newest event alone.
void run_newest_event(Module& m, HostInterface* host);

// The event pass of the frame cycle: oldest first within budget ms (0 = no
// limit), stopping after more than four packets went out or when a console
// line switched the module on.
void run_event_pass(Module& m, HostInterface* host, int budget, bool enabled_before);

}  // namespace kx
