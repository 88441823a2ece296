#include "commands/module_commands.h"

#include <cstring>

#include "commands/setting_parsers.h"
#include "host/console.h"
#include "host/home_files.h"
#include "host/host_calls.h"
#include "host/saved_file.h"
#include "util/text.h"
#include "util/ticks.h"

namespace kx {

void enable_module(CommandCall& call) {
    host_do(call.host, "set_cl_kestrix", "1");
    const bool was_enabled = call.m.enabled;
    call.m.enabled = true;
    if (was_enabled) print_version(call);
}

void disable_next_start(CommandCall& call) {
    // The module stays on until the host unloads it; only the next start changes.
    host_do(call.host, "set_cl_kestrix", "0");
    console_print(call.m, 0, "The Kestrix Client will be disabled the NEXT TIME upon startup.");
}

void print_version(CommandCall& call) {
    console_print(call.m, 0, "Kestrix Client (v%d.%03d | A%d) %s", KX_MODULE_VERSION / 1000, KX_MODULE_VERSION % 1000,
                  int(call.m.agent_version), call.m.enabled ? "Enabled" : "**DISABLED**");
}

void force_exception_limit(CommandCall& call) { call.m.exception_count = 11; }

void run_host_command(CommandCall& call) {
    char text[kHostCommandLength + 1];
    copy_bounded(text, call.argument, kHostCommandLength);
    host_do(call.host, "Cmd_Exec", text);
}

void print_guid(CommandCall& call) {
    const char* assigned = call.host != nullptr ? call.host->player_id_text : "";
    const bool use_assigned = assigned[0] != '\0' && assigned[0] != '?';
    char id[KX_PLAYER_ID_SIZE];
    copy_bounded(id, use_assigned ? assigned : call.m.identity_text, KX_PLAYER_ID_SIZE - 1);
    console_print(call.m, 0, "GUID=%s", id);
}

void print_traffic(CommandCall& call) {
    LinkState& link = call.m.link;
    const uint32_t now = call.m.platform.tick();
    const uint32_t since = link.first_traffic_time != 0 ? link.first_traffic_time : now;
    unsigned long seconds = static_cast<unsigned long>(elapsed_ticks(now, since)) / 1000;
    if (seconds == 0) seconds = 1;
    console_print(call.m, 0, "Last %lu Second%s: In=%lu bytes; Out=%lu bytes", seconds, seconds == 1 ? "" : "s",
                  static_cast<unsigned long>(link.bytes_in), static_cast<unsigned long>(link.bytes_out));
    link.first_traffic_time = now;
    link.bytes_in = 0;
    link.bytes_out = 0;
}

void print_home_path(CommandCall& call) { console_print(call.m, 0, "Home Path is %s", call.m.home_directory); }

void accept_web_update(CommandCall&) {
    // Updates arrive from the master servers; the old web path is gone, but
    // configuration files that still name it must not read as unknown.
}

void hurry_next_master(CommandCall& call) {
    call.m.last_master_contact = call.m.platform.tick() - kNextMasterLead;
}

void print_watched(CommandCall& call) {
    const CommandState& state = call.m.commands;
    for (int i = 0; i < state.watched_count && i < CommandState::kMaxWatched; ++i) {
        console_print(call.m, 0, "%s \"%s\"", state.watched[i].name, state.watched[i].expected);
    }
}

void ask_host(CommandCall& call) {
    char buffer[kHostTextSize];
    copy_bounded(buffer, call.argument, kHostTextSize - 1);
    const kx_word result = call_service(call.host, KX_SVC_DIAG_B, buffer);
    console_print(call.m, 0, "%X %s", static_cast<unsigned>(result), buffer);
}

void dump_host(CommandCall& call) {
    char buffer[kDiagnosticBufferSize] = {};
    const kx_word result = call_service(call.host, KX_SVC_DIAG_A, buffer);
    console_print(call.m, 0, "%X %s", static_cast<unsigned>(result), buffer);
}

void print_help(CommandCall& call) {
    Module& m = call.m;
    const char* wanted = call.args.count() > 1 ? call.args.word(1) : "";
    // One word: a help line is a name, so the argument's own blanks end it.
    char name[64];
    size_t n = 0;
    while (wanted[n] != '\0' && wanted[n] != ' ' && wanted[n] != '\t' && n < sizeof name - 1) {
        name[n] = wanted[n];
        ++n;
    }
    name[n] = '\0';
    int shown = 0;
    auto wanted_here = [&](const char* entry) { return n == 0 || equals_ignore_case(entry, name); };
    if (n == 0) console_print(m, 0, "Kestrix Client commands (Tab after kx_ lists the names):");
    for (const CommandEntry& e : kCommandTable) {
        if (wanted_here(e.name)) shown += console_print(m, 0, "%s %s", e.name, e.help);
    }
    for (const SettingHelp& e : kSettingHelpTable) {
        if (wanted_here(e.name)) shown += console_print(m, 0, "%s %s", e.name, e.help);
    }
    if (n == 0) console_print(m, 0, "Directives (mostly for configuration files):");
    for (const DirectiveEntry& e : kDirectiveTable) {
        if (!wanted_here(e.name)) continue;
        shown += console_print(m, 0, "%s%s%s - %s", e.name, e.arguments[0] != '\0' ? " " : "", e.arguments, e.summary);
    }
    if (n == 0) {
        console_print(m, 0, "Other settings:");
    }
    for (const SettingEntry& e : kSettingTable) {
        if (find_setting_help(e.name) != nullptr || !wanted_here(e.name)) continue;
        shown += console_print(m, 0, "%s - %s", e.name, e.summary);
    }
    if (shown == 0) console_print(m, 0, "kx_Help: no command or setting named %s", name);
}

const char* prefix_label(const char* prefix) {
    const size_t n = std::strlen(KX_CONSOLE_QUIET_MARKER);
    return std::strncmp(prefix, KX_CONSOLE_QUIET_MARKER, n) == 0 ? prefix + n : prefix;
}

int apply_prefix_setting(Module& m, HostInterface* host, char* line, const SettingEntry& setting) {
    char* text = match_setting_name(line, setting.name);
    if (text == nullptr) return 0;
    if (host == nullptr) return 1;
    char* field = host->console_prefix;
    text = trim_chars(text, " \t");
    const size_t length = std::strlen(text);
    if (length > 0) {
        if (std::strcmp(text, "\"\"") == 0) {
            text[0] = '\0';
        } else if (length > 1 && text[0] == '"' && text[length - 1] == '"') {
            text[length - 1] = '\0';
            ++text;
        }
        const char* marker = prefix_label(field) != field ? KX_CONSOLE_QUIET_MARKER : "";
        char value[KX_CONSOLE_PREFIX_SIZE];
        format_bounded(value, sizeof value, "%s%s", marker, prefix_label(text));
        copy_bounded(field, value, KX_CONSOLE_PREFIX_SIZE - 1);
    }
    const char* label = prefix_label(field);
    // The field may lack its NUL: read no further than its end.
    console_print(m, 0, "%s = %.*s", setting.name, KX_CONSOLE_PREFIX_SIZE - 1 - int(label - field), label);
    return 1;
}

int apply_system_setting(Module& m, HostInterface*, char* line, const SettingEntry& setting) {
    int32_t& value = m.settings.system_reader;
    const int32_t in_force = value;
    int32_t wanted = in_force;
    if (!parse_number_setting(line, setting.name, &wanted, setting.minimum, setting.maximum)) return 0;
    // The scans of a connected server must not see the reader change under them.
    if (m.server_connected && wanted != in_force) {
        console_print(m, 0, "kx_system cannot be changed while connected to a server");
        wanted = in_force;
    }
    value = wanted;
    console_print(m, 0, "%s = %d (%d to %d)", setting.name, int(value), int(setting.minimum), int(setting.maximum));
    FileText file;
    file.print("kx_system %d\r\n", int(value));
    save_file(m, home_file(m, kSystemConfigFileName), file);
    return 1;
}

}  // namespace kx
