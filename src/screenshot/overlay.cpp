#include "screenshot/overlay.h"

#include <cstring>

#include "host/host_calls.h"
#include "util/text.h"

namespace kx {

namespace {

constexpr const char* kLineOneMark = "KXC";
constexpr const char* kLineOneFormat = "%s %-18.18s # %s";  // the mark, two host values; '#' is column 23
constexpr const char* kGameVersionName = "version";
constexpr const char* kGameModName = "fs_game";
constexpr const char* kMapName = "mapname";
constexpr const char* kPlayerNameCvar = "name";
constexpr const char* kRequestFormat = "Request W=%d H=%d X=%d Y=%d";
constexpr const char* kStatusFormat = "Image %dx%d S=%d";
constexpr const char* kRetriesFormat = " after %d failed attempt%s";
constexpr const char* kDescriptionFormat = "%s\n%s\n%s\n%s\n%s\n";  // adds five characters of its own

// A value the host reads for a name the module builds (host_service 104);
// empty when the host has none.
void read_built_value(HostInterface* host, const char* name, char* out) {
    copy_bounded(out, name, kHostTextSize - 1);
    if (call_service(host, KX_SVC_CVAR_BUILT, out) != 0) out[0] = '\0';
}

}  // namespace

void build_overlay_lines(Module& m, HostInterface* host, const ScreenshotSlot& slot, const ScreenshotImage& image,
                         int result_code, const char* message, OverlayLines& lines) {
    const size_t size = kOverlayLineLength + 1;
    char a[kHostTextSize], b[kHostTextSize];
    read_built_value(host, kGameVersionName, a);
    read_built_value(host, kGameModName, b);
    format_bounded(lines.line[0], size, kLineOneFormat, kLineOneMark, a, b);
    if (std::strlen(lines.line[0]) > size_t(kResultCodeColumn)) {
        lines.line[0][kResultCodeColumn] = static_cast<char>(result_code);
    }

    if (slot.request[0] != '\0') {
        a[0] = '\0';
        call_service(host, KX_SVC_SERVER_ADDRESS, a);
        read_built_value(host, kMapName, b);
        format_bounded(lines.line[1], size, "%lu %s %s", static_cast<unsigned long>(slot.sequence), a, b);
    } else {
        const LocalTime& t = slot.captured_local;
        format_bounded(lines.line[1], size, "Player: %04u.%02u.%02u %02u:%02u:%02u", unsigned(t.year), unsigned(t.month),
                       unsigned(t.day), unsigned(t.hour), unsigned(t.minute), unsigned(t.second));
    }

    read_cvar(host, kPlayerNameCvar, b);
    const char* assigned = m.handshake.assigned_id;
    if (assigned[0] != '\0' && assigned[0] != '?') {
        format_bounded(lines.line[2], size, "*%-32s* %s", assigned, b);
    } else {
        format_bounded(lines.line[2], size, "%-32s %s", host != nullptr ? host->player_id_text : "", b);
    }

    format_bounded(lines.line[3], size, kRequestFormat, int(image.requested[0]), int(image.requested[1]),
                   int(image.requested[2]), int(image.requested[3]));

    if (message != nullptr && message[0] != '\0') {
        copy_bounded(lines.line[4], message, kOverlayLineLength);
    } else {
        format_bounded(lines.line[4], size, kStatusFormat, int(image.image_width), int(image.image_height),
                       int(image.sample_rate));
        if (result_code == kCapturedSurface && slot.capture_retries > 0) {
            append_bounded(lines.line[4], size, kRetriesFormat, int(slot.capture_retries),
                           slot.capture_retries == 1 ? "" : "s");
        }
    }
}

std::string overlay_description(const OverlayLines& lines) {
    size_t total = 8;
    for (const auto& line : lines.line) total += std::strlen(line);
    std::string text(total, '\0');
    const int n = format_bounded(text.data(), text.size(), kDescriptionFormat, lines.line[0], lines.line[1],
                                 lines.line[2], lines.line[3], lines.line[4]);
    text.resize(n > 0 ? size_t(n) : std::strlen(text.c_str()));
    return text;
}

}  // namespace kx
