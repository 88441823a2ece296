#include "screenshot/capture.h"
#include "host/step_timer.h"

#include <cstring>

namespace kx {

namespace {

constexpr int kProbeBytes = 12;     // row 0 bytes the probe overwrites and puts back
constexpr uint8_t kProbeColour = 0xF9;

// The first bytes of row 0 through a lock; null when the lock holds fewer.
uint8_t* row_start(DisplayView& view, int bytes) {
    if (view.area.left != 0 || view.area.top != 0 || view.area.height < 1 || view.pixels == nullptr) return nullptr;
    const int held = view.area.width * display_bytes_per_pixel(view.bits_per_pixel);
    return held >= bytes ? view.pixels : nullptr;
}

// Enough of row 0 to hold the probe's bytes at any bit depth.
constexpr DisplayArea kProbeArea{0, 0, kProbeBytes, 1};

}  // namespace

void open_surface(Module& m) {
    CaptureContext& c = m.capture;
    c.surface_open = false;
    c.pixel_probe = kProbeUnknown;
    c.game_in_front = false;
    c.palette_loaded = false;
    c.surface_open = m.platform.display_open();
}

void close_surface(Module& m) {
    m.platform.display_close();
    m.capture.surface_open = false;
}

void load_palette(Module& m) {
    CaptureContext& c = m.capture;
    if (c.palette_loaded || !c.surface_open) return;
    c.palette_loaded = true;
    DisplayView view;
    if (!m.platform.display_lock(DisplayArea{}, view)) return;
    const int32_t bits = view.bits_per_pixel;
    m.platform.display_unlock(false);
    if (bits == 8) m.platform.display_palette(c.palette);
}

void probe_pixel_layout(Module& m) {
    Platform& p = m.platform;
    DisplayView view;
    if (!p.display_lock(kProbeArea, view)) return;
    uint8_t saved[kProbeBytes] = {};
    uint8_t* row = view.row_length >= kProbeBytes ? row_start(view, kProbeBytes) : nullptr;
    const bool kept = row != nullptr;
    if (kept) {
        std::memcpy(saved, row, kProbeBytes);
        std::memset(row, 1, kProbeBytes);
    }
    p.display_unlock(row != nullptr);
    p.display_draw_probe();
    if (!p.display_lock(kProbeArea, view)) return;
    uint8_t seen[8] = {};
    row = view.row_length >= kProbeBytes ? row_start(view, kProbeBytes) : nullptr;
    if (row != nullptr) std::memcpy(seen, row, sizeof seen);
    if (row != nullptr && kept) std::memcpy(row, saved, kProbeBytes);
    p.display_unlock(row != nullptr && kept);
    m.capture.pixel_probe = seen[3] == kProbeColour ? kProbePacked : kProbeNotPacked;
}

void track_foreground(Module& m, uint32_t process_id) {
    KX_STEP("foreground");
    CaptureContext& c = m.capture;
    ForegroundWindow window;
    if (!m.platform.foreground_window(window) || window.owner_process != process_id) {
        c.game_in_front = false;
        return;
    }
    c.placement = window;
    c.game_in_front = (window.show_state & 1) != 0;
}

}  // namespace kx
