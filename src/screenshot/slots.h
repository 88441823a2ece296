// The table of twelve screenshot slots: preparing a slot for a request and
// the scheduler that moves every slot through capture, encoding, delivery
// and saving.
#pragma once

#include <cstdint>

#include "host/module.h"

namespace kx {

// A screenshot's share of one ca call: the capture, composition, encoding
// and saving steps run on every call while the step before, taken again,
// would still end within this much time (at most the second figure of
// steps, where the clock does not move). Each encoding step compresses the
// third figure of canvas bytes: a step of about half a millisecond here, so
// that a slower machine's still fits the share.
inline constexpr uint64_t kScreenshotStepMicroseconds = 1000;
inline constexpr int kMaxScreenshotStepsPerCall = 64;
inline constexpr uint32_t kEncodeStepBytes = 16 * 1024;

// Finished server screenshots keep their files for the server's restarts,
// within this many bytes together; the oldest beyond it are dropped, and a
// restart of one of those sends nothing.
inline constexpr uint64_t kKeptScreenshotBytes = 512 * 1024;

// Moves the slots on; called by each work pass with its start tick: the
// foreground counters, the shared generator, delivery, then the heavy steps.
void run_screenshot_slots(Module& m, HostInterface* host, uint32_t now);
// The heavy steps alone, on every ca call while a screenshot is in progress.
void run_screenshot_step(Module& m, HostInterface* host, uint32_t now);
// Whether a slot is capturing, encoding or saving, or a local one is
// between its encoding and its save.
bool screenshot_in_progress(const ScreenshotState& s);
// Resets all twelve slots (each through reset_slot) for a new game server.
void reset_screenshot_slots(Module& m);
// For a new game server (or none): every slot but a player's own screenshot
// that waits to be taken, which the next server's scheduler then takes
// (kx_GetSs off a server says so).
void reset_server_screenshot_slots(Module& m);
// kx_GetSs passes "0": a local screenshot after that many seconds at most.
void prepare_local_slot(Module& m, HostInterface* host, const char* text);
// kx_SsOptions [W [H [X [Y [S]]]]]: sets or shows the local screenshot options.
void screenshot_options_command(Module& m, HostInterface* host, char* argument);
// A slot for the game server's screenshot; with_command gives it the
// default upload command. Nothing happens while screenshots are not armed.
void prepare_server_slot(Module& m, HostInterface* host, int with_command, int request_number);

// The slot a new request takes: the first free one, else the oldest one not
// delivering (by sequence number). Its image is freed and the slot cleared.
ScreenshotSlot& choose_slot(ScreenshotState& s);

}  // namespace kx
