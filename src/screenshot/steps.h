// The steps that move one screenshot slot on, called by the scheduler
// (run_screenshot_slots) for a slot that is due; one group per file.
#pragma once

#include <cstdint>

#include "host/module.h"

namespace kx {

// ---- capture_step.cpp
// State 1: one capture attempt with its retry and fallback rule; once it has
// ended, the composition on the next call. Leaves the slot in state 1
// (retry, or composition due), 2, or cleared.
void run_capture_step(Module& m, HostInterface* host, ScreenshotSlot& slot);

// ---- encode_step.cpp
// State 2: one slice of the PNG encoding; when the file is done, the game
// server hears of it and the slot moves to state 3.
void run_encode_step(Module& m, HostInterface* host, ScreenshotSlot& slot);

// ---- delivery.cpp
// State 3: the header and the next due piece of the file.
void run_deliver_step(Module& m, HostInterface* host, ScreenshotSlot& slot, uint32_t now);

// ---- save_local.cpp
// State 4: a local screenshot's file, page and log line.
void run_save_step(Module& m, HostInterface* host, ScreenshotSlot& slot);

// A server screenshot just encoded: logged and kept as the kx_SsLog and
// kx_SsSave settings say.
void keep_server_screenshot(Module& m, HostInterface* host, ScreenshotSlot& slot);

// ---- slots.cpp
// Frees the slot's image and clears the slot.
void reset_slot(ScreenshotState& s, ScreenshotSlot& slot);

// An empty image for a capture attempt; null when memory runs out.
std::unique_ptr<ScreenshotImage> take_image(ScreenshotState& s);

// After encoding: the image keeps the PNG file alone, in a buffer of its
// size; the canvas, the stream and their memory are freed.
void keep_only_file(ScreenshotState& s, ScreenshotImage& image);

// ---- reports.cpp
// Messages to the game server about a screenshot (queued).
void queue_announcement(Module& m, HostInterface* host, const ScreenshotSlot& slot);
void queue_failure_report(Module& m, HostInterface* host, const ScreenshotSlot& slot);

}  // namespace kx
