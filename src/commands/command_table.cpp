/*
 * Holds the console's tables (commands, directives, settings, setting help), the lookups by name
 * and the step that applies one setting. A command or directive row pairs a name with a handler
 * that takes a CommandCall; the small lambdas only unpack the call and pass its argument on to the
 * function that does the work. A setting row is a description: where the value lives, its limits,
 * whether it is secret and what runs afterwards. apply_setting turns that description into a
 * parser call, after checking whether the line may change the setting. The tables are constant,
 * and number rows reach their values through the Module handed in.
 */
#include "commands/command_table.h"

#include <cstring>

#include "commands/config_files.h"
#include "commands/inspection.h"
#include "commands/module_commands.h"
#include "commands/registered_names.h"
#include "commands/server_requests.h"
#include "commands/setting_parsers.h"
#include "host/console.h"
#include "host/sent_log.h"
#include "screenshot/slots.h"
#include "server/cvar_checks.h"
#include "update/update_key_setting.h"
#include "util/text.h"

namespace kx {

namespace {

// Shared by kx_RegNameFull and kx_RegNamePartial, which differ only in the kind they pass. In
// "kx_RegNameFull Fox abc", word 1 is the match "Fox" and word 2 the password "abc". The words
// must be cut apart before they are read, or the match would run on into the password.
void add_name(CommandCall& call, const char* kind) {
    // Match and password are separate words here, not the rest of the line.
    call.args.terminate_all(999999999);
    add_registered_name(call.m, call.host, call.args.word(1), call.args.word(2), kind, 1);
}

// The registered-names file as the setting now names it; home_file's buffer
// is shared, so the path is copied before anything else can overwrite it.
void registered_names_path(Module& m, char* path, size_t size) {
    // The limit is one below the buffer size, which leaves a byte for the closing NUL.
    copy_bounded(path, home_file(m, m.settings.reg_name_file), size - 1);
}

// The after hook of kx_RegNameFn. It runs once the parser has finished, so the path is built from
// the name the line has just set, or from the old one when the line gave no value. The host
// parameter is unused but belongs to the hook's signature.
void reload_registered_names(Module& m, HostInterface*) {
    char path[sizeof m.home_file_buffer];
    registered_names_path(m, path, sizeof path);
    load_registered_names(m, path, 1);
}

// The after hook of kx_RegNamePw. Because it runs behind the parser, the file is saved with the
// password setting already at its new value; run earlier, it would still see the old one. The
// local buffer has the size of the shared one, so a full path fits.
void rewrite_registered_names(Module& m, HostInterface*) {
    char path[sizeof m.home_file_buffer];
    registered_names_path(m, path, sizeof path);
    save_registered_names(m, path);
}

// Turns a pointer to a Settings member into a plain function, the form that SettingEntry::number
// can store: number_of<&Settings::sleep_ms> gives the address of m.settings.sleep_ms for whichever
// module it is called with. The field must be an int32_t; a bool or a wider integer does not
// compile here, so a new number or toggle setting needs that type.
template <int32_t Settings::*Field>
int32_t* number_of(Module& m) {
    return &(m.settings.*Field);
}

}  // namespace

// The row order is also the matching order, and kx_cl_Enable must stay first because entry 0 is
// obeyed before the enabled gate. Adding a row means raising kCommandCount as well: too many rows
// do not compile, while too few leave entries with a null name, which find_command would hand to
// strcmp. kx_Load passes depth + 1, so a load typed at the console, at depth 0, starts at depth 1.
const CommandEntry kCommandTable[kCommandCount] = {
    {"kx_cl_Enable", "- Enable Kestrix", enable_module},
    {"kx_cl_Disable", "- Disable Kestrix", disable_next_start},
    {"kx_Load", "[filename] - Load KX config file",
     [](CommandCall& c) { load_config(c.m, c.host, c.argument, c.depth + 1, 1); }},
    {"kx_Ver", "- Display current KX Client version information", print_version},
    {"kx_Plist", "- Display list of currently connected players (asks the server)",
     [](CommandCall& c) { request_player_list(c.m, c.host, c.argument); }},
    {"kx_SsOptions", "[width height X Y sample rate] - Set local KX screenshot options",
     [](CommandCall& c) { screenshot_options_command(c.m, c.host, c.argument); }},
    {"kx_GetSs", "- Capture local KX screenshot to a file (taken once you are on a server)",
     [](CommandCall& c) {
         // The screenshot scheduler runs only on a server.
         if (!c.m.server_connected) console_print(c.m, 0, "kx_GetSs: the screenshot is taken once you are on a server");
         // The slot is prepared even without a server connection; the message above only tells the
         // player that the picture will come later, it does not cancel the request.
         prepare_local_slot(c.m, c.host, "0");
         c.m.last_cycle_tick = 0;  // the next ca runs a full cycle at once
     }},
    {"kx_CvarList", "- Display list of server-required Cvar Ranges",
     [](CommandCall& c) { list_cvar_ranges(c.m, c.host, 0); }},
    {"kx_CvarVal", "[Cvar name] - Display server-side Cvar value (asks the server)",
     [](CommandCall& c) { request_cvar_value(c.m, c.host, c.argument); }},
    {"kx_BindSrch", "[text] - Display key bindings containing text",
     [](CommandCall& c) { search_bindings(c.m, c.host, c.argument); }},
    {"kx_CvarSrch", "[text] - Display Cvars containing text",
     [](CommandCall& c) { search_variables(c.m, c.host, c.argument); }},
    {"kx_CvarUser", "- Display local user-created Cvars", [](CommandCall& c) { list_user_variables(c.m, c.host); }},
    {"kx_CvarChanged", "- Display local Cvars not = default value",
     [](CommandCall& c) { list_changed_variables(c.m, c.host); }},
    {"kx_WriteCfg", "[filename (default=kxcl.cfg) - Save settings",
     [](CommandCall& c) { write_config(c.m, c.host, c.argument); }},
    {"kx_RegNameFull", "[match] [password] - Add Registered Name (the server gets the name and the password's digest)", [](CommandCall& c) { add_name(c, "Full"); }},
    {"kx_RegNamePartial",
     "[match] [password] - Add Registered Partial Name (the server gets the name and the password's digest)",
     [](CommandCall& c) { add_name(c, "Partial"); }},
    {"kx_RegNameDel", "[slot #] - Remove a Registered Name (the server gets the names left)",
     [](CommandCall& c) { delete_registered_name(c.m, c.host, read_signed_decimal(c.argument)); }},
    {"kx_RegNameList", "- List Registered Names", [](CommandCall& c) { list_registered_names(c.m, c.host); }},
    {"kx_Power", "- Display Player Power Information (asks the server)",
     [](CommandCall& c) { request_power(c.m, c.host, c.argument); }},
    {"kx_Kick", "[slot #] - 'Vote' to kick another player (sends the vote to the server)",
     [](CommandCall& c) { vote_kick(c.m, c.host, c.argument); }},
    {"kx_SentList", "- Display what was sent to the game server and the master servers (to whom, kind, size, when)",
     [](CommandCall& c) { print_sent_log(c.m); }},
    {"kx_Help", "[command or setting] - Display every command with its help, or one command's", print_help},
};

// KX_BIND?, KX_CVAR= and KX_CVAR? call the same functions as kx_BindSrch, kx_CvarVal and
// kx_CvarSrch, so a change to one of those functions shows in both spellings. The second and third
// columns serve the command reference only and do not check what the line holds. kDirectiveCount
// must match the number of rows.
const DirectiveEntry kDirectiveTable[kDirectiveCount] = {
    {"kx_osexc", "", "Acts as if more than ten O/S exceptions had been caught", force_exception_limit},
    {"kx_cmd", "[text]", "Runs the text (up to 255 characters) as host console text", run_host_command},
    {"KX_BIND?", "[text]", "Same as kx_BindSrch", [](CommandCall& c) { search_bindings(c.m, c.host, c.argument); }},
    {"KX_CVAR=", "[Cvar name]", "Same as kx_CvarVal (asks the server)", [](CommandCall& c) { request_cvar_value(c.m, c.host, c.argument); }},
    {"KX_CVAR?", "[text]", "Same as kx_CvarSrch", [](CommandCall& c) { search_variables(c.m, c.host, c.argument); }},
    {"KX_ALIST", "[text]", "Sends an admin-list request to the game server",
     [](CommandCall& c) { request_admin_list(c.m, c.host, c.argument); }},
    {"KX_MYGUID", "", "Shows the player identifier", print_guid},
    {"KX_NETSTAT", "", "Shows and clears the traffic counters of the game-server link", print_traffic},
    {"KX_HOMEPATH", "", "Shows the module's home directory", print_home_path},
    {"KX_WEBUPDATE", "", "Accepted for old configuration files; does nothing", accept_web_update},
    {"KX_NEXTMASTER", "", "Makes the next master query run at once, against the next master server",
     hurry_next_master},
    {"KX_SREQ", "[text]", "Sends a request with the text to the game server",
     [](CommandCall& c) { send_server_request(c.m, c.host, c.argument); }},
    {"KX_RCON", "[text]", "Sends a remote-console line to the game server",
     [](CommandCall& c) { send_rcon(c.m, c.host, c.argument); }},
    {"KX_WATCH?", "", "Shows each watched console variable with its expected value", print_watched},
    {"KX_ASK", "[text]", "Host diagnostic request with a text; shows the result in hex and the reply", ask_host},
    {"KX_DBG", "", "Host diagnostic request; shows the result in hex and the reply", dump_host},
};

// Columns are positional: name, kind, minimum, maximum, number accessor, text accessor, secret,
// after, apply, summary. A number or toggle row needs the number accessor and a text row the text
// accessor, unless apply is set: kx_UpdateKey has neither and depends wholly on its apply
// function. For text rows the maximum is a length, so 31 on kx_LogUser means 31 characters, while
// 500 on kx_Sleep is a value. A row whose name is in is_trust_setting must keep the same spelling
// there.
const SettingEntry kSettingTable[kSettingCount] = {
    {"kx_MsgPrefix", SettingKind::text, 0, KX_CONSOLE_PREFIX_SIZE - 1, nullptr,
     [](Module&, HostInterface* h) -> char* { return h != nullptr ? h->console_prefix : nullptr; }, false, nullptr,
     apply_prefix_setting,
     "Label in front of the module's console lines"},
    {"kx_Security", SettingKind::toggle, 0, 1, number_of<&Settings::security>, nullptr, false, nullptr, nullptr,
     "Outside LAN mode, install a new version only when the directory lists it"},
    {"kx_Sleep", SettingKind::number, 20, 500, number_of<&Settings::sleep_ms>, nullptr, false, nullptr, nullptr,
     "Least time between two runs of the frame cycle, in milliseconds (starts at 60)"},
    {"kx_LogToFile", SettingKind::toggle, 0, 1, number_of<&Settings::log_to_file>, nullptr, false, nullptr, nullptr,
     "Copy console messages into kxcl.log"},
    {"kx_SsLog", SettingKind::toggle, 0, 1, number_of<&Settings::ss_log>, nullptr, false, nullptr, nullptr,
     "Keep the screenshot log"},
    {"kx_SsSave", SettingKind::toggle, 0, 1, number_of<&Settings::ss_save>, nullptr, false, nullptr, nullptr,
     "Keep screenshot files"},
    {"kx_RegNameFn", SettingKind::text, 0, 255, nullptr,
     [](Module& m, HostInterface*) -> char* { return m.settings.reg_name_file; }, false, reload_registered_names,
     nullptr,
     "File of registered names; every line naming it loads the file again"},
    {"kx_RegNamePw", SettingKind::text, 0, 31, nullptr,
     [](Module& m, HostInterface*) -> char* { return m.settings.reg_name_password; }, true, rewrite_registered_names,
     nullptr,
     "Key of the registered-names file; every line naming it writes the file again"},
    {"KX_SSAUX", SettingKind::number, 0, 65535, number_of<&Settings::ss_extra>, nullptr, false, nullptr, nullptr,
     "Kept beside the screenshot options; nothing else reads it"},
    {"kx_forceoob", SettingKind::number, 0, 1, number_of<&Settings::force_oob>, nullptr, false, nullptr, nullptr,
     "Send packets to the game server as out-of-band datagrams"},
    {"KX_SYSTEM", SettingKind::number, 0, 1, number_of<&Settings::system_reader>, nullptr, false, nullptr,
     apply_system_setting,
     "System-level reader of the protection scans: 0 keeps them inside the game's process (no process scan, no drive "
     "fingerprint); kept in kxsys.cfg, fixed while connected"},
    {"KX_NETPORT", SettingKind::number, 0, 65535, number_of<&Settings::net_port>, nullptr, false, nullptr, nullptr,
     "Local UDP port of the master link (0 = no socket)"},
    {"KX_LOGMD5TOOL", SettingKind::number, 0, 1, number_of<&Settings::log_md5_tool>, nullptr, false, nullptr, nullptr,
     "Echo each file-digest reply queued for the game server"},
    {"KX_LAN", SettingKind::number, 0, 1, number_of<&Settings::lan>, nullptr, false, nullptr, nullptr,
     "LAN mode: no name lookups, no master queries, no version checks"},
    {"KX_MASTERNAME", SettingKind::text, 0, 63, nullptr,
     [](Module& m, HostInterface*) -> char* { return m.settings.master_name_pattern; }, false, nullptr, nullptr,
     "Master server name looked up at start-up outside LAN mode (a %d in it becomes 1 to 8); a dotted address or "
     "\"\" needs no lookup"},
    {"KX_SSBPP", SettingKind::number, 3, 8, number_of<&Settings::ss_bpp>, nullptr, false, nullptr, nullptr,
     "Bytes per pixel that the screen capture falls back on"},
    {"KX_AUTOEXEC", SettingKind::text, 0, 31, nullptr,
     [](Module& m, HostInterface*) -> char* { return m.settings.autoexec; }, false, nullptr, nullptr,
     "Host configuration file run at the first handshake with each game server"},
    {"KX_IGNORE", SettingKind::number, 0, 1, number_of<&Settings::ignore_exceptions>, nullptr, false, nullptr, nullptr,
     "1 hides the \"O/S Exception Notice\" message"},
    {"kx_LogUser", SettingKind::text, 0, 31, nullptr,
     [](Module& m, HostInterface*) -> char* { return m.settings.log_user; }, false, nullptr, nullptr,
     "Remote log user (saved in kxcllog.cfg)"},
    {"kx_LogPw", SettingKind::text, 0, 31, nullptr,
     [](Module& m, HostInterface*) -> char* { return m.settings.log_password; }, true, nullptr, nullptr,
     "Remote log password (saved in kxcllog.cfg)"},
    {"kx_LogAddr", SettingKind::text, 0, 127, nullptr,
     [](Module& m, HostInterface*) -> char* { return m.settings.log_address; }, false, nullptr, nullptr,
     "Remote log address (saved in kxcllog.cfg)"},
    {"kx_LogPort", SettingKind::number, 1, 65535, number_of<&Settings::log_port>, nullptr, false, nullptr, nullptr,
     "Remote log port (saved in kxcllog.cfg)"},
    {"kx_UpdateKey", SettingKind::text, 0, 64, nullptr, nullptr, false, nullptr, apply_update_key_setting,
     "Public key (64 hex digits) that downloaded modules must be signed with; \"\" = the built-in key; "
     "fixed while connected"},
    {"kx_AllowDowngrade", SettingKind::toggle, 0, 1, number_of<&Settings::allow_downgrade>, nullptr, false, nullptr,
     apply_downgrade_setting,
     "Install an agent or client version older than one installed before, even when the directory does not list "
     "it; fixed while connected"},
};

// Covers only part of kSettingTable; KX_LAN, for instance, has no entry. The configuration writer
// also puts these texts behind "//" at the end of its lines, as in "kx_Sleep 60 //[# of
// Milliseconds (default=60)]", so a text must stay on one line: whatever followed a line break
// would be read back as a line of its own.
const SettingHelp kSettingHelpTable[kSettingHelpCount] = {
    {"kx_MsgPrefix", "[KX Message Prefix]"},
    {"kx_Security", "[0=No, 1=Yes (default=1)]"},
    {"kx_Sleep", "[# of Milliseconds (default=60)]"},
    {"kx_LogToFile", "[0=No, 1=Yes (default=0)]"},
    {"kx_SsLog", "[0=No, 1=Yes (default=1)]"},
    {"kx_SsSave", "[0=No, 1=Yes (default=0)]"},
    {"kx_RegNameFn", "[Filename for Registered Names]"},
    {"kx_RegNamePw", "[Encryption Key for RegName Files]"},
    {"kx_LogUser", "[remote_log_username]"},
    {"kx_LogPw", "[remote_log_password]"},
    {"kx_LogAddr", "[remote_log_address]"},
    {"kx_LogPort", "[remote_log_port]"},
    {"kx_AllowDowngrade", "[0=No, 1=Yes (default=0)]"},
};

// The comparison is case-sensitive, so "kx_load" does not find kx_Load. The pointer leads into the
// constant table: it stays valid for the whole run and must not be freed. The name must not be
// null, since strcmp reads it.
const CommandEntry* find_command(const char* name) {
    for (const CommandEntry& e : kCommandTable) {
        if (std::strcmp(e.name, name) == 0) return &e;
    }
    return nullptr;
}

// Null is an ordinary answer here, as settings without a help text exist; a caller that prints the
// help has to put something in its place, as setting_help does with an empty string.
const SettingHelp* find_setting_help(const char* name) {
    for (const SettingHelp& e : kSettingHelpTable) {
        if (std::strcmp(e.name, name) == 0) return &e;
    }
    return nullptr;
}

// Compares the table's own name, not the text of the line, so the way a player spells the setting
// makes no difference. The link to kSettingTable is the spelling alone: if a row is renamed there
// and not here, the setting silently becomes changeable from untrusted lines.
bool is_trust_setting(const SettingEntry& s) {
    // What these decide is what a downloaded library must be signed with and
    // which versions and directories vouch for it, and how far the scans
    // look: a game server, or code it gave the game, must not move them.
    // Nor where the remote log goes (it carries kx_LogPw and the console),
    // nor the key the registered names file is kept under.
    for (const char* name : {"kx_UpdateKey", "kx_AllowDowngrade", "kx_Security", "KX_SYSTEM", "KX_LAN", "kx_LogAddr",
                             "kx_LogPort", "kx_RegNamePw"}) {
        if (std::strcmp(s.name, name) == 0) return true;
    }
    return false;
}

// Tries one line against one setting. A return of 0 means the line does not name this setting, so
// the caller can go on to the next row; it does not report a refused value. The line must be
// writable, since it may be cut on the way.
int apply_setting(Module& m, HostInterface* host, char* line, const SettingEntry& s) {
    int matched = 0;
    // Stands ahead of every parser, so nothing is stored before the origin is known. An untrusted
    // "KX_LAN 1" prints the refusal, loses its value and goes on as plain "KX_LAN", which shows
    // the value in force.
    if (!m.commands.trusted_line && is_trust_setting(s)) {
        // Cut behind the name: the parser below then only shows the value.
        const char* value = match_setting_name(line, s.name);
        // Null means that the line names something else; without this return, each trust setting
        // would be handed a line that is not its own.
        if (value == nullptr) return 0;
        // A bare name is only a question about the value, so it gets no refusal.
        if (value[0] != '\0') console_print(m, 1, kUntrustedLineText, s.name);
    }
    // Must come before the tests on kind: kx_UpdateKey is a text setting with a null text
    // accessor, and the text branch would call it. kx_MsgPrefix does have an accessor, but its
    // apply function takes the line instead.
    if (s.apply != nullptr) {
        matched = s.apply(m, host, line, s);
    } else if (s.kind == SettingKind::text) {
        char* buffer = s.text(m, host);
        // A setting without storage counts as not named, and its after hook does not run.
        if (buffer == nullptr) return 0;
        // The secret flag goes along so that kx_RegNamePw and kx_LogPw are confirmed masked.
        matched = apply_text_setting(m, line, s.name, buffer, s.maximum, s.secret);
    } else if (s.kind == SettingKind::toggle) {
        // A toggle's minimum and maximum are not passed on; the 0 and 1 in its row have no effect
        // on the parser.
        matched = apply_switch_setting(m, line, s.name, s.number(m));
    } else {
        matched = apply_number_setting(m, line, s.name, s.number(m), s.minimum, s.maximum);
    }
    // Depends on the line having named the setting, not on a change of value: "kx_RegNameFn" alone
    // loads the names file again.
    if (matched && s.after != nullptr) s.after(m, host);
    return matched;
}

}  // namespace kx
