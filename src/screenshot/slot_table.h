// The table of screenshot slots and the values that arm server screenshots.
// The server link writes some slot fields (upload command, restarts); the
// screenshot delivery owns the rest.
#pragma once

#include <cstdint>

namespace kx {

inline constexpr int kScreenshotSlots = 12;
inline constexpr int kUploadCommandLength = 1024;
inline constexpr int32_t kRestartLimit = 20;  // restarts beyond the 19th have no effect

struct ScreenshotSlot {
    char request[256];
    uint32_t requested_at;
    uint32_t sequence;                 // 0 in a free slot
    uint32_t delay;
    int32_t state;                     // 0 free, 1 capture, 2 encode, 3 deliver, 4 save, 99 finished
    int32_t request_number;
    int32_t capture_retries;
    int32_t restart_count;
    char upload_command[kUploadCommandLength + 1];
    uint32_t captured_at;
    char upload_name[256];
    uint8_t upload_digest[16];
    int32_t image_kind;                // letter naming the upload in piece and restart messages
    uint32_t upload_length;
    uint32_t piece;                    // next 1024-byte piece to send
    uint32_t last_piece_at;
};

struct ScreenshotState {
    ScreenshotSlot slots[kScreenshotSlots] = {};
    uint32_t sequence = 0;                      // next sequence number; 0 = server screenshots not armed
    int32_t params[5] = {320, 240, 50, 50, 1};  // W, H, X, Y, S of the last server request
};

}  // namespace kx
