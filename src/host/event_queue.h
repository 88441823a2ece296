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
// No packet or console line comes near this: a longer post is a host's
// mistake, refused before anything is copied.
inline constexpr int32_t kMaxEventLength = 64 * 1024;

struct EventEntry {
    int32_t type = 0;
    int32_t length = 0;   // 0 when the event has no data
    int32_t retries = 0;
    std::unique_ptr<char[]> data;  // length bytes and a NUL, or null
};

struct EventQueue {
    EventEntry entries[kEventQueueSize];
    int32_t count = 0;
    // Entries at the front that the cycle pass in progress has run or is
    // running; a pass abandoned by a fault leaves them until it is settled.
    int32_t taken = 0;
    // The copy of the event being run. The queue keeps owning it, so that a
    // fault inside the handler, which unwinds nothing, cannot lose it.
    std::unique_ptr<char[]> running;
};

// Copies the host's data and appends the event. Returns null, or the overflow
// text when the queue is full. Data longer than kMaxEventLength, or a copy
// that cannot be allocated, refuses the event the same way, so the host
// learns that it was lost.
const char* queue_event(EventQueue& queue, int32_t type, int32_t length, const void* data, int32_t retries);

// Runs the entry at index, queues it again when it was rejected and has
// retries left, and releases its copy. The copy is held in queue.running
// while the handler runs.
void run_event(Module& m, HostInterface* host, int index);

// ca with a negative budget: runs the newest event alone.
void run_newest_event(Module& m, HostInterface* host);

// The event pass of the frame cycle: oldest first within budget ms (0 = no
// limit), stopping after more than four packets went out or when a console
// line switched the module on.
void run_event_pass(Module& m, HostInterface* host, int budget, bool enabled_before);

// Ends the cycle pass: removes the entries it took, keeping the rest in
// order, and releases the running copy. After a pass that a fault or an
// exception interrupted, the event that was running is released with the
// ones that finished: it never runs again. Does nothing when no pass is open.
void settle_event_pass(EventQueue& queue);

}  // namespace kx
