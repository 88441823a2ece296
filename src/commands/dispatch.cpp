#include "commands/dispatch.h"

#include <cstring>

#include "commands/command_table.h"
#include "commands/server_requests.h"
#include "commands/setting_parsers.h"
#include "host/console.h"
#include "util/arg_list.h"
#include "util/text.h"

namespace kx {

namespace {

// Word 0 names the entry: same length, same letters ignoring ASCII case.
bool names(const ArgList& args, const char* name) {
    const size_t n = std::strlen(name);
    if (static_cast<size_t>(args.length(0)) != n) return false;
    const char* word = args.word(0);
    for (size_t i = 0; i < n; ++i) {
        char a = word[i], b = name[i];
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Command words whose lines may carry a password or key: the password
// settings and commands under any misspelling, remote console lines.
constexpr const char* kSecretMarkers[] = {"pw", "pass", "key", "regname", "rcon"};

bool may_carry_secret(const ArgList& args) {
    char word[256];
    const size_t n = static_cast<size_t>(args.length(0));
    copy_bounded(word, args.word(0), n < sizeof word ? n : sizeof word - 1);
    for (const char* marker : kSecretMarkers) {
        if (find_text(word, marker, false) != nullptr) return true;
    }
    return false;
}

void print_unknown(Module& m, const char* line, const ArgList& args) {
    if (!may_carry_secret(args)) {
        console_print(m, 0, "Unknown Command/Setting: %s", line);
        return;
    }
    // Keep what names the command, mask whatever follows it.
    const char* word = args.word(0);
    const char* end = word;
    while (is_name_char(*end)) ++end;
    const char* rest = end;
    while (*rest == ' ' || *rest == '\t') ++rest;
    const int kept = static_cast<int>(end - line);
    console_print(m, 0, "Unknown Command/Setting: %.*s%s%s", kept, line, *rest != '\0' ? " " : "",
                  *rest != '\0' ? kSecretMask : "");
}

void print_listing_line(Module& m, const char* name, const char* help) { console_print(m, 0, "%s %s", name, help); }

}  // namespace

int dispatch_command(Module& m, HostInterface* host, int, char* text, int depth, int report_unknown) {
    if (text == nullptr || text[0] == '\0' || host == nullptr) return 1;
    if (m.enabled && is_relay_line(text)) {
        relay_line(m, host, text);
        return 1;
    }
    // A comment runs from the first "//" on, inside quotes too.
    if (char* comment = std::strstr(text, "//")) *comment = '\0';
    trim_chars(text, " \t");
    if (text[0] == '\0') return 1;  // blank lines and bare comments do nothing

    ArgList args(text, false);
    // The rest of the line from word 1 on; the line's own terminator when
    // there is none, so handlers always get writable text.
    char* argument = args.count() > 1 ? const_cast<char*>(args.word(1)) : text + std::strlen(text);
    CommandCall call{m, host, args, argument, depth};

    if (names(args, kCommandTable[0].name)) {
        kCommandTable[0].handler(call);
        return 1;
    }
    if (!m.enabled) {
        console_print(m, 0, "Kestrix Client is currently Disabled");
        return 1;
    }
    for (int i = 1; i < kCommandCount; ++i) {
        if (names(args, kCommandTable[i].name)) {
            kCommandTable[i].handler(call);
            return 1;
        }
    }
    for (const DirectiveEntry& directive : kDirectiveTable) {
        if (names(args, directive.name)) {
            directive.handler(call);
            return 1;
        }
    }
    for (const SettingEntry& setting : kSettingTable) {
        if (apply_setting(m, host, text, setting)) return 1;
    }
    if (report_unknown) print_unknown(m, text, args);
    return 1;
}

void complete_command(Module& m, HostInterface*, char* text) {
    const size_t n = std::strlen(text);
    int count = 0;
    const char* first = nullptr;
    auto consider = [&](const char* name) {
        if (!starts_with_ignore_case(name, text)) return;
        if (count++ == 0) first = name;
    };
    for (const CommandEntry& e : kCommandTable) consider(e.name);
    for (const SettingHelp& e : kSettingHelpTable) consider(e.name);

    if (count == 1) {
        // The typed part keeps its case except its last letter, which is
        // written over in the table's spelling with the rest of the name:
        // "kx_regnamel" becomes "kx_regnameList ".
        const size_t from = n > 0 ? n - 1 : 0;
        std::strcpy(text + from, first + from);
        std::strcat(text, " ");
    } else if (count > 1) {
        console_print(m, 0, "Commands and settings beginning with \"%s\":", text);
        for (const CommandEntry& e : kCommandTable) {
            if (starts_with_ignore_case(e.name, text)) print_listing_line(m, e.name, e.help);
        }
        for (const SettingHelp& e : kSettingHelpTable) {
            if (starts_with_ignore_case(e.name, text)) print_listing_line(m, e.name, e.help);
        }
    }
}

}  // namespace kx
