// The five lines of text under a screenshot: who, where and when it was
// taken, what was asked for and what the capture gave.
#pragma once

#include <string>

#include "host/module.h"

namespace kx {

inline constexpr int kOverlayLines = 5;
inline constexpr int kOverlayLineLength = 255;
inline constexpr int kResultCodeColumn = 23;  // line 1's character that shows the result code

// Result codes of a capture.
inline constexpr int kCaptureFailed = 176;
inline constexpr int kCapturedSurface = 177;
inline constexpr int kCapturedHostFrame = 178;

struct OverlayLines {
    char line[kOverlayLines][kOverlayLineLength + 1] = {};
};

// Fills the lines for a slot whose capture gave result_code; message, when
// not empty, is line 5 instead of the capture's status.
void build_overlay_lines(Module& m, HostInterface* host, const ScreenshotSlot& slot, const ScreenshotImage& image,
                         int result_code, const char* message, OverlayLines& lines);

// The lines joined into the screenshot's description.
std::string overlay_description(const OverlayLines& lines);

}  // namespace kx
