#include "host/console.h"

#include <cstdio>
#include <cstring>

#include "host/home_files.h"
#include "util/text.h"

namespace kx {

namespace {

// Every line leaves as one line: a CR or LF from a server, a file or the
// host would otherwise show (and log) as lines the module never wrote.
void deliver(Module& m, char* text) {
    blank_control_characters(text);
    if (m.host != nullptr && m.host->host_print != nullptr) m.host->host_print(text, 1);
    if (m.settings.log_to_file != 0) log_line(m, home_file(m, kLogFileName), "%s", text);
}

}  // namespace

int console_print(Module& m, int, const char* format, ...) {
    char text[kMessageSize];
    va_list args;
    va_start(args, format);
    vformat_bounded(text, sizeof text, format, args);
    va_end(args);
    deliver(m, text);
    return 1;
}

int console_print_prefixed(Module& m, const char* prefix, int, const char* format, ...) {
    char text[kMessageSize];
    va_list args;
    va_start(args, format);
    vformat_bounded(text, sizeof text, format, args);
    va_end(args);
    if (m.host == nullptr) {
        deliver(m, text);
        return 1;
    }
    char saved[KX_CONSOLE_PREFIX_SIZE];
    std::memcpy(saved, m.host->console_prefix, sizeof saved);
    copy_bounded(m.host->console_prefix, prefix, KX_CONSOLE_PREFIX_SIZE - 1);
    deliver(m, text);
    std::memcpy(m.host->console_prefix, saved, sizeof saved);
    return 1;
}

void log_line(Module& m, const char* path, const char* format, ...) {
    std::FILE* file = m.platform.open_file(path, "ab");
    if (file == nullptr) return;
    char text[kMessageSize];
    va_list args;
    va_start(args, format);
    vformat_bounded(text, sizeof text, format, args);
    va_end(args);
    blank_control_characters(text);
    LocalTime t = m.platform.local_time();
    std::fprintf(file, "[%02u.%02u.%04u %02u:%02u:%02u] %s\r\n", unsigned(t.month), unsigned(t.day),
                 unsigned(t.year), unsigned(t.hour), unsigned(t.minute), unsigned(t.second), text);
    m.platform.flush_to_disk(file);  // a log that survives a crash of the game
    std::fclose(file);
}

const char* home_file(Module& m, const char* name) {
    format_bounded(m.home_file_buffer, sizeof m.home_file_buffer, "%s%s", m.home_directory, name ? name : "");
    return m.home_file_buffer;
}

}  // namespace kx
