// The protection scans as the rest of the module sees them: the signatures
// from the game server, its scan requests, and the points of the frame
// cycle and of start-up where scans run. The scans only read; what leaves
// the machine is the answers and findings described in docs/protocol.md.
#pragma once

#include <cstdint>

#include "host/module.h"

namespace kx {

// 'S': takes the records into the signature list and answers how many are
// held and which were refused.
void store_signature_records(Module& m, HostInterface* host, int length, const uint8_t* data);

// A query selector of the protection scans with its argument (text after
// the selector). The scan runs in slices over the next work passes and
// answers when done; with too many waiting it answers "busy" at once.
void request_scan(Module& m, HostInterface* host, char selector, const char* argument);
bool is_scan_selector(char selector);

// Start-up's extra scan of the process: tracer and writable code, kept
// to be reported to each game server once its link is keyed.
void run_startup_scan(Module& m);

// The work pass's longer-period scans: their timers, and the scans they
// start.
void run_protection_scans(Module& m, HostInterface* host, uint32_t t0);
// One slice of scan work, on every ca call while the host is on a game
// server (the server watch's tick is now): at most about a millisecond,
// more bytes per slice as kx_Sleep grows. Nothing when no scan is active.
void run_scan_step(Module& m, HostInterface* host, uint32_t now);
// The memory-range scan's timer, at the end of the work pass.
void schedule_memory_range_scan(Module& m, uint32_t t0);

// A new game server: the signatures, the waiting scans and what was
// reported are forgotten; the digests of module files are kept.
void reset_scans_for_server(Module& m);

}  // namespace kx
