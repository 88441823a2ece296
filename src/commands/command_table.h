// The console as tables: the player commands, the directives, the settings
// in the order the dispatcher tries them, and the settings' help texts.
// dispatch_command walks them; completion, the help listing, the
// configuration writer and the command reference (docs/commands.md) read them.
#pragma once

#include <cstdint>

#include "host/module.h"
#include "util/arg_list.h"

namespace kx {

// One line on its way to a command or directive handler.
struct CommandCall {
    Module& m;
    HostInterface* host;
    ArgList& args;
    char* argument;  // the rest of the line from word 1 on; "" when there is none (writable)
    int depth;       // nesting level of configuration loading; 0 at the console
};

using CommandHandler = void (*)(CommandCall&);

struct CommandEntry {
    const char* name;
    const char* help;  // shown as it stands, arguments first
    CommandHandler handler;
};

struct DirectiveEntry {
    const char* name;
    const char* arguments;  // for the command reference
    const char* summary;    // for the command reference
    CommandHandler handler;
};

enum class SettingKind { number, toggle, text };

struct SettingEntry {
    const char* name;
    SettingKind kind;
    int32_t minimum;  // number settings
    int32_t maximum;  // number settings: the top of the range; text settings: the length
    int32_t* (*number)(Module&);               // number and toggle settings
    char* (*text)(Module&, HostInterface*);     // text settings; null when there is no storage
    bool secret;                                // confirmed masked, kept out of every echo
    void (*after)(Module&, HostInterface*);     // runs every time a line names the setting
    // Replaces the kind's parser; same contract (1 when the line names it).
    int (*apply)(Module&, HostInterface*, char* line, const SettingEntry&);
    const char* summary;  // for the command reference
};

struct SettingHelp {
    const char* name;
    const char* help;
};

inline constexpr int kCommandCount = 22;
inline constexpr int kDirectiveCount = 16;
inline constexpr int kSettingCount = 24;
inline constexpr int kSettingHelpCount = 13;

// In matching, completion and help order; entry 0 (kx_cl_Enable) is obeyed
// before the enabled gate, the rest after it.
extern const CommandEntry kCommandTable[kCommandCount];
// Tried after the commands.
extern const DirectiveEntry kDirectiveTable[kDirectiveCount];
// In the order in which a line is tried against them.
extern const SettingEntry kSettingTable[kSettingCount];
// The settings that completion, the help listing and the writer know.
extern const SettingHelp kSettingHelpTable[kSettingHelpCount];

// The table entries by name (exact spelling); null when absent.
const CommandEntry* find_command(const char* name);
const SettingHelp* find_setting_help(const char* name);

inline constexpr const char* kUntrustedLineText =
    "%s not changed: it changes only from a line typed at the console or a configuration file read at start-up";

// The settings that decide what the module trusts (the update key, the
// downgrade consent, the version checks, the system reader, LAN mode).
bool is_trust_setting(const SettingEntry& setting);

// Runs the setting's parser on the line; 1 when the line names it. A trust
// setting named by a line that is not trusted (CommandState::trusted_line)
// keeps its value: the line is refused with kUntrustedLineText and the
// value in force is shown.
int apply_setting(Module& m, HostInterface* host, char* line, const SettingEntry& setting);

}  // namespace kx
