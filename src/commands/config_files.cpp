/*
 * Runs configuration files as console input and writes the current settings back as such files.
 * load_config checks the limits and the name, reads the file whole, then hands each line from
 * ConfigLines to dispatch_command; a kx_Load among those lines comes back into load_config. The
 * counters in CommandState tie these nested calls together, so the limits apply to the whole
 * chain. write_config goes the other way, building the text in memory before saving it.
 */
#include "commands/config_files.h"

#include <cstring>
#include <vector>

#include "commands/command_dispatch.h"
#include "commands/command_table.h"
#include "commands/module_commands.h"
#include "host/console.h"
#include "host/home_files.h"
#include "host/saved_file.h"
#include "util/file_name.h"
#include "util/lazy_file.h"
#include "util/text.h"

namespace kx {

namespace {

// A file line or the player must not reach files outside the home directory.
constexpr const char* kBadNameText = "Invalid File Name: %s";
// Shared by both limits in load_config, the nesting depth and the number of files.
constexpr const char* kTooManyLoadsText = "Error: Too Many Nested Loads";

// Counts a file as running while its lines run, so that loads from them are
// nested ones.
class RunningConfig {
public:
    explicit RunningConfig(CommandState& c) : c_(c) { ++c_.configs_running; }
    ~RunningConfig() { --c_.configs_running; }
    // A copy would lower the count a second time when destroyed.
    RunningConfig(const RunningConfig&) = delete;
    RunningConfig& operator=(const RunningConfig&) = delete;

private:
    CommandState& c_;
};

// Gives "" for a setting without help, because the result goes straight into a %s.
const char* setting_help(const char* name) {
    const SettingHelp* entry = find_setting_help(name);
    return entry != nullptr ? entry->help : "";
}

const char* command_help(const char* name) {
    const CommandEntry* entry = find_command(name);
    return entry != nullptr ? entry->help : "";
}

// One slash is enough: "/kx_Ver" in a file is skipped, not run.
bool is_comment_start(char c) { return c == ';' || c == '/' || c == '\\'; }

void write_remote_log_config(Module& m) {
    const Settings& s = m.settings;
    FileText file;
    // The password is saved in the clear: the file is the only place the
    // remote-log login survives a restart.
    file.print("%s \"%s\" //%s\r\n", "kx_LogUser", s.log_user, setting_help("kx_LogUser"));
    file.print("%s \"%s\" //%s\r\n", "kx_LogPw", s.log_password, setting_help("kx_LogPw"));
    file.print("%s \"%s\" //%s\r\n", "kx_LogAddr", s.log_address, setting_help("kx_LogAddr"));
    file.print("%s %u //%s\r\n", "kx_LogPort", unsigned(s.log_port), setting_help("kx_LogPort"));
    save_file(m, home_file(m, kRemoteLogConfigFileName), file);
}

enum class ConfigRead { missing, too_large, read };

// The file is read whole and closed before its lines run: a line may
// rewrite the file itself (kx_WriteCfg, kx_system), which Windows refuses
// while it is open, and the lines that run are those of the file as it was.
ConfigRead read_config_text(Platform& platform, const char* path, std::vector<char>& text) {
    LazyFile file(platform, "rb", "%s", path);
    char chunk[4096];
    for (;;) {
        const int n = file.read(chunk, sizeof chunk);
        // Tested before n is converted to size_t, where a negative count would become huge. Zero
        // is the end of the file, so an empty file counts as read and simply runs no lines.
        if (n < 0) return ConfigRead::missing;
        if (n == 0) return ConfigRead::read;
        // Checked before the chunk is added: 1048576 bytes are accepted, one more is refused, and
        // the caller then runs none of the lines.
        if (text.size() + size_t(n) > kMaxConfigFileSize) return ConfigRead::too_large;
        text.insert(text.end(), chunk, chunk + n);
    }
}

}  // namespace

// Stops behind a line feed or at 2047 characters, whichever comes first. A line of 5000 characters
// without a line feed comes out as pieces of 2047, 2047 and 906.
bool ConfigLines::next_piece() {
    if (at_ >= text_.size()) return false;
    size_t n = 0;
    while (at_ < text_.size() && n < sizeof piece_ - 1) {
        const char c = text_[at_++];
        piece_[n++] = c;
        if (c == '\n') break;
    }
    piece_[n] = '\0';
    return true;
}

char* ConfigLines::next(size_t& length) {
    while (next_piece()) {
        char* line = piece_;
        while (*line == ' ' || *line == '\t') ++line;
        if (is_comment_start(*line)) continue;
        // Stops at a NUL byte inside the piece, so text behind one is dropped. A blank line is
        // returned with length 0, not skipped.
        size_t n = std::strlen(line);
        while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = '\0';
        length = n;
        return line;
    }
    return nullptr;
}

void load_config(Module& m, HostInterface* host, const char* name, int depth, int report_missing) {
    CommandState& c = m.commands;
    // Only the outermost load starts a new tally; a nested one finds a file running and adds to
    // the old one.
    if (c.configs_running == 0) {
        c.configs_run = 0;
        c.configs_refused = false;
    }
    if (depth > kMaxConfigDepth) {
        console_print(m, 0, "%s", kTooManyLoadsText);
        return;
    }
    if (c.configs_run >= kMaxConfigLoads) {
        if (!c.configs_refused) console_print(m, 0, "%s", kTooManyLoadsText);
        c.configs_refused = true;
        return;
    }
    if (name == nullptr || name[0] == '\0') {
        console_print(m, 0, "No File Specified; Loading kxcl.cfg as Default Config");
        name = kConfigFileName;
    }
    if (!is_plain_file_name(name)) {
        console_print(m, 0, kBadNameText, name);
        return;
    }
    // Counted before reading, so a missing or oversized file also uses up one of the 32 loads; a
    // refused name does not.
    ++c.configs_run;
    // Lives until the function returns, by whichever path. Without it, a nested load would reset
    // the tally and the limit of 32 would never be reached.
    const RunningConfig running(c);
    std::vector<char> text;
    switch (read_config_text(m.platform, home_file(m, name), text)) {
    case ConfigRead::missing:
        if (report_missing) console_print(m, 0, "File Not Found: %s", name);
        return;
    case ConfigRead::too_large:
        console_print(m, 0, "File Too Large: %s", name);
        return;
    case ConfigRead::read:
        break;
    }
    // Each nesting level keeps its own piece buffer while its lines run.
    ConfigLines lines(text);
    size_t n = 0;
    while (char* line = lines.next(n)) dispatch_command(m, host, static_cast<int>(n), line, depth + 1, 1);
}

void write_config(Module& m, HostInterface* host, const char* name) {
    char target[256];
    // Copied because trimming writes into the text and name is const.
    copy_bounded(target, name, sizeof target - 1);
    char* trimmed = trim_chars(target, " \t");
    const bool default_file = trimmed[0] == '\0';
    if (default_file) {
        write_remote_log_config(m);
        trimmed = target;
        copy_bounded(target, kConfigFileName, sizeof target - 1);
    } else if (!is_plain_file_name(trimmed)) {
        console_print(m, 0, kBadNameText, trimmed);
        return;
    }
    char path[sizeof m.home_file_buffer];
    // Copied out of home_file's shared buffer, since the path is needed again for the message
    // after saving.
    copy_bounded(path, home_file(m, trimmed), sizeof path - 1);
    FileText file;
    const Settings& s = m.settings;
    const ScreenshotOptions& o = s.ss_options;
    file.print(";Auto Generated by Kestrix Client\r\n");
    const char* field = host != nullptr ? host->console_prefix : "";
    const char* label = host != nullptr ? prefix_label(field) : "";
    // The precision is what remains of the field behind the label's start, so printing cannot run
    // past the field.
    file.print("%s \"%.*s\" //%s\r\n", "kx_MsgPrefix", KX_CONSOLE_PREFIX_SIZE - 1 - int(label - field), label,
               setting_help("kx_MsgPrefix"));
    file.print("%s %d //%s\r\n", "kx_Sleep", int(s.sleep_ms), setting_help("kx_Sleep"));
    file.print("%s %d //%s\r\n", "kx_LogToFile", int(s.log_to_file), setting_help("kx_LogToFile"));
    file.print("%s %d //%s\r\n", "kx_SsLog", int(s.ss_log), setting_help("kx_SsLog"));
    file.print("%s %d //%s\r\n", "kx_SsSave", int(s.ss_save), setting_help("kx_SsSave"));
    file.print("%s %d %d %d %d %d //%s\r\n", "kx_SsOptions", int(o.width), int(o.height), int(o.x_percent),
               int(o.y_percent), int(o.sample_rate), command_help("kx_SsOptions"));
    // Loading this file from the console runs its lines at depth 2 and this load at 3, within the
    // limit of 4.
    if (default_file) {
        file.print("kx_load %s //load remote logging settings (if %s exists)\r\n", kRemoteLogConfigFileName, kRemoteLogConfigFileName);
    }
    if (save_file(m, path, file)) console_print(m, 0, "Config File written to %s", path);
}

}  // namespace kx
