// Screenshots kept on disk: the PNG file and a page that shows it in the
// "scrnshot" folder, and a line in the log page "kxsslog.htm".
#include <cstdio>
#include <cstring>

#include "host/console.h"
#include "host/home_files.h"
#include "host/host_calls.h"
#include "host/saved_file.h"
#include "screenshot/steps.h"
#include "util/digest.h"
#include "util/text.h"

namespace kx {

namespace {

constexpr const char* kLocalLabels[2] = {"Local", "Screenshot"};
constexpr const char* kServerNameVariable = "sv_hostname";  // second label of a server screenshot
constexpr const char* kLogLineFormat =
    "<p> <a href=%s target=_blank>%s</a> kx%06d.png [%02u:%02u:%02u] "
    "MD5=%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X %s %s\r\n";
constexpr const char* kNotSavedLineFormat =
    "<p> %02u%02u (Not Saved) kx%06d.png [%02u:%02u:%02u] "
    "MD5=%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X %s %s\r\n";
constexpr int kLineSize = 1024;
constexpr int kPageTextSize = 400;  // room for a few entities in a host text

struct Names {
    char file[64];  // scrnshot\MMDD_nnn.png
    char page[64];  // scrnshot\MMDD_nnn.htm
};

Names next_names(Module& m, const LocalTime& t) {
    Names n;
    const int count = int(m.screenshots.save_count % 1000);
    format_bounded(n.file, sizeof n.file, "%s%s%02u%02u_%03d.png", kScreenshotFolder, "\\", unsigned(t.month), unsigned(t.day), count);
    format_bounded(n.page, sizeof n.page, "%s%s%02u%02u_%03d.htm", kScreenshotFolder, "\\", unsigned(t.month), unsigned(t.day), count);
    m.screenshots.save_count += 1;
    return n;
}

// Text from outside (the server's address and name, as the host reports
// them) on the log page: one line, its markup shown as text. Cut, never
// overflowing, at size - 1 characters.
void page_text(const char* in, char* out, size_t size) {
    size_t n = 0;
    for (; *in != '\0'; ++in) {
        char one[2] = {*in, '\0'};
        const char* piece = one;
        switch (*in) {
            case '<': piece = "&lt;"; break;
            case '>': piece = "&gt;"; break;
            case '&': piece = "&amp;"; break;
            case '"': piece = "&quot;"; break;
            default: blank_control_characters(one); break;
        }
        const size_t length = std::strlen(piece);
        if (n + length >= size) break;
        std::memcpy(out + n, piece, length);
        n += length;
    }
    out[n] = '\0';
}

void file_digest(const ScreenshotSlot& slot, uint8_t (&digest)[16]) {
    DigestState state;
    digest_of(state, slot.image->work.data(), slot.image->file_size, 0);
    std::memcpy(digest, state.digest, sizeof digest);
}

void append_log(Module& m, const char* line) {
    std::FILE* log = m.platform.open_file(home_file(m, kScreenshotLogName), "ab");
    if (log == nullptr) return;  // no log this time, and no message either
    std::fwrite(line, 1, std::strlen(line), log);
    std::fclose(log);
}

void write_log_line(Module& m, const ScreenshotSlot& slot, const Names& names, const uint8_t (&d)[16],
                    const char* first_label, const char* second_label) {
    const LocalTime& t = slot.captured_local;
    char line[kLineSize];
    format_bounded(line, sizeof line, kLogLineFormat, names.page, names.file, int(slot.request_number), unsigned(t.hour),
                   unsigned(t.minute), unsigned(t.second), d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9],
                   d[10], d[11], d[12], d[13], d[14], d[15], first_label, second_label);
    append_log(m, line);
}

// The page and the PNG file; the player hears whether the file was written.
void write_files(Module& m, const ScreenshotSlot& slot, const Names& names) {
    FileText page;
    page.print("<p> <img src=%s>\r\n", names.file + std::strlen(kScreenshotFolder) + 1);
    // Files written afresh: the game's frame does not wait for the disk.
    save_file_unflushed(m, home_file(m, names.page), page);
    char path[sizeof m.home_file_buffer];
    copy_bounded(path, home_file(m, names.file), sizeof path - 1);
    const ScreenshotImage& image = *slot.image;
    if (m.platform.replace_file_unflushed(path, image.work.data(), image.file_size)) {
        console_print(m, 0, "Screenshot saved to %s", path);
    } else {
        console_print(m, 0, "ERROR Creating Screenshot file %s", path);
    }
}

}  // namespace

void run_save_step(Module& m, HostInterface*, ScreenshotSlot& slot) {
    slot.state = kSlotFinished;
    if (slot.request[0] != '\0' || slot.image == nullptr || slot.image->file_size == 0) return;
    const Names names = next_names(m, slot.captured_local);
    uint8_t digest[16];
    file_digest(slot, digest);
    write_log_line(m, slot, names, digest, kLocalLabels[0], kLocalLabels[1]);
    write_files(m, slot, names);
}

void keep_server_screenshot(Module& m, HostInterface* host, ScreenshotSlot& slot) {
    const bool log = m.settings.ss_log != 0, save = m.settings.ss_save > 0;
    if ((!log && !save) || slot.image == nullptr || slot.image->file_size == 0) return;
    char server[kHostTextSize] = {};
    call_service(host, KX_SVC_SERVER_ADDRESS, server);
    char name[kHostTextSize];
    copy_bounded(name, kServerNameVariable, sizeof name - 1);
    if (call_service(host, KX_SVC_CVAR_BUILT, name) != 0) name[0] = '\0';
    char shown_server[kPageTextSize];
    char shown_name[kPageTextSize];
    page_text(server, shown_server, sizeof shown_server);
    page_text(name, shown_name, sizeof shown_name);
    uint8_t d[16];
    file_digest(slot, d);
    if (save) {
        const Names names = next_names(m, slot.captured_local);
        if (log) write_log_line(m, slot, names, d, shown_server, shown_name);
        write_files(m, slot, names);
        return;
    }
    const LocalTime& t = slot.captured_local;
    char line[kLineSize];
    format_bounded(line, sizeof line, kNotSavedLineFormat, unsigned(t.month), unsigned(t.day), int(slot.request_number),
                   unsigned(t.hour), unsigned(t.minute), unsigned(t.second), d[0], d[1], d[2], d[3], d[4], d[5], d[6],
                   d[7], d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15], shown_server, shown_name);
    append_log(m, line);
}

}  // namespace kx
