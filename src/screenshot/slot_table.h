// The table of screenshot slots and the values that arm server screenshots.
// The server link writes some slot fields (upload command, restarts); the
// screenshot delivery owns the rest.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/platform.h"
#include "screenshot/screenshot_image.h"

namespace kx {

inline constexpr int kScreenshotSlots = 12;
inline constexpr int kUploadCommandLength = 1024;
inline constexpr int32_t kRestartLimit = 20;  // restarts beyond the 19th have no effect

// Slot states.
inline constexpr int32_t kSlotFree = 0;
inline constexpr int32_t kSlotCapture = 1;
inline constexpr int32_t kSlotEncode = 2;
inline constexpr int32_t kSlotDeliver = 3;
inline constexpr int32_t kSlotSave = 4;
inline constexpr int32_t kSlotFinished = 99;

// All fields are zero in a free slot; assigning ScreenshotSlot{} clears one
// and frees its image.
struct ScreenshotSlot {
    char request[256] = {};            // a server request's seven values; empty for a local screenshot
    uint32_t requested_at = 0;
    uint32_t sequence = 0;             // 0 in a free slot
    uint32_t delay = 0;                // ms after requested_at before the slot is served
    int32_t state = kSlotFree;
    int32_t request_number = 0;
    int32_t capture_retries = 0;
    int32_t restart_count = 0;
    char upload_command[kUploadCommandLength + 1] = {};
    std::unique_ptr<ScreenshotImage> image;
    int64_t captured_at = 0;           // calendar time when the capture step started
    LocalTime captured_local;          // the same as local time, for names and the overlay
    const uint8_t* upload_data = nullptr;  // the PNG file in image
    char upload_name[256] = {};
    uint8_t upload_digest[16] = {};
    int32_t image_kind = 0;            // letter naming the upload in piece and restart messages
    uint32_t upload_length = 0;
    uint32_t piece = 0;                // next 1024-byte piece to send
    uint32_t last_piece_at = 0;        // 0 = no piece sent yet
};

struct ScreenshotState {
    ScreenshotSlot slots[kScreenshotSlots] = {};
    uint32_t sequence = 0;                      // next sequence number; 0 = server screenshots not armed
    int32_t params[5] = {320, 240, 50, 50, 1};  // W, H, X, Y, S of the last server request
    int32_t next_kind = 0;                      // counter behind image_kind
    uint32_t save_count = 0;                    // counter behind saved file names
    // Foreground counters: scheduler runs, runs with the game behind another
    // window, and changes between the two.
    uint32_t cycle_count = 0;
    uint32_t background_cycles = 0;
    uint32_t focus_changes = 0;
    uint32_t last_reseed = 0;                   // tick of the last reseeding of the shared generator
};

}  // namespace kx
