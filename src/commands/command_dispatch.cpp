#include "commands/command_dispatch.h"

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
        if (ascii_lower(word[i]) != ascii_lower(name[i])) return false;
    }
    return true;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Edits (insertion, deletion, substitution, swap of neighbours) between a
// name and the closest beginning of text, ignoring ASCII case. With
// whole_text the text must match to its end. Gives up above limit.
int edits_to_name(const char* text, size_t text_length, const char* name, bool whole_text, int limit) {
    constexpr size_t kLongest = 64;
    const size_t n = std::strlen(name);
    if (n >= kLongest) return limit + 1;
    // Beginnings longer than the name plus the limit are too far already.
    size_t rows = text_length;
    if (!whole_text && rows > n + size_t(limit)) rows = n + size_t(limit);
    if (whole_text && (rows > n + size_t(limit) || rows + size_t(limit) < n)) return limit + 1;
    int before[kLongest] = {}, previous[kLongest], current[kLongest];
    for (size_t j = 0; j <= n; ++j) previous[j] = int(j);
    int best = previous[n];
    for (size_t i = 1; i <= rows; ++i) {
        current[0] = int(i);
        for (size_t j = 1; j <= n; ++j) {
            const char a = ascii_lower(text[i - 1]), b = ascii_lower(name[j - 1]);
            int d = previous[j - 1] + (a == b ? 0 : 1);
            if (previous[j] + 1 < d) d = previous[j] + 1;
            if (current[j - 1] + 1 < d) d = current[j - 1] + 1;
            if (i > 1 && j > 1 && a == ascii_lower(name[j - 2]) && ascii_lower(text[i - 2]) == b && before[j - 2] + 1 < d) {
                d = before[j - 2] + 1;
            }
            current[j] = d;
        }
        for (size_t j = 0; j <= n; ++j) {
            before[j] = previous[j];
            previous[j] = current[j];
        }
        if (!whole_text && previous[n] < best) best = previous[n];
    }
    if (whole_text) best = previous[n];
    return best > limit ? limit + 1 : best;
}

// A slip of up to this many edits from a password setting's name still
// counts as that setting.
constexpr int kSecretNameEdits = 2;
// Spelled-out forms of the password settings and commands, and remote
// console lines: their words may carry a password or key however mistyped.
constexpr const char* kSecretMarkers[] = {"pw", "pas", "psw", "key", "regname", "rcon"};

bool near_secret_setting(const char* text, size_t length, bool whole_text) {
    for (const SettingEntry& s : kSettingTable) {
        if (s.secret && edits_to_name(text, length, s.name, whole_text, kSecretNameEdits) <= kSecretNameEdits) {
            return true;
        }
    }
    return false;
}

bool has_secret_marker(const char* text, size_t length) {
    char word[256];
    copy_bounded(word, text, length < sizeof word ? length : sizeof word - 1);
    for (const char* marker : kSecretMarkers) {
        if (find_text(word, marker, false) != nullptr) return true;
    }
    return false;
}

// How much of an unknown line may be shown: the whole line (-1) unless it
// may be a password setting or command under a slip of the keyboard: then
// only what names the command, and only when it holds no more than a name
// (else nothing, 0); the rest is masked.
int unknown_line_kept(const char* line) {
    const size_t token = std::strcspn(line, " \t\r\n");
    size_t name_start = 0;
    while (line[name_start] != '\0' && !is_name_char(line[name_start])) ++name_start;
    size_t name_end = name_start;
    while (is_name_char(line[name_end])) ++name_end;
    const char* name = line + name_start;
    const size_t name_length = name_end - name_start;

    const bool named = near_secret_setting(name, name_length, true) || has_secret_marker(name, name_length);
    const bool secret = named || has_secret_marker(line, token) || near_secret_setting(line, std::strlen(line), false);
    if (!secret) return -1;
    return named ? static_cast<int>(name_end) : 0;
}

// What follows the kept part, blanks skipped.
const char* after_kept(const char* line, int kept) {
    const char* rest = line + kept;
    while (*rest == ' ' || *rest == '\t') ++rest;
    return rest;
}

// An unknown line is echoed for the player to see what went wrong, masked
// as unknown_line_kept says.
void print_unknown(Module& m, const char* line) {
    const int kept = unknown_line_kept(line);
    if (kept < 0) {
        console_print(m, 0, "Unknown Command/Setting: %s", line);
        return;
    }
    const char* rest = after_kept(line, kept);
    console_print(m, 0, "Unknown Command/Setting: %.*s%s%s", kept, line, (*rest != '\0' && kept > 0) ? " " : "",
                  *rest != '\0' ? kSecretMask : "");
}

// Word 0 of a line, up to a blank or tab, names the entry, ignoring ASCII case.
bool first_word_is(const char* line, size_t length, const char* name) {
    return std::strlen(name) == length && starts_with_ignore_case(line, name);
}

// The commands whose second argument is a password.
bool takes_password(const CommandEntry& e) {
    return std::strcmp(e.name, "kx_RegNameFull") == 0 || std::strcmp(e.name, "kx_RegNamePartial") == 0;
}

// How much of a line the host may echo or keep: -1 for all of it, else the
// length kept before the mask. A secret setting keeps its name; a line that
// names another entry is shown whole; any other line as it would be shown
// unknown.
int shown_line_kept(const char* line) {
    const size_t word = std::strcspn(line, " \t\r\n");
    for (const SettingEntry& s : kSettingTable) {
        if (first_word_is(line, word, s.name)) return s.secret ? static_cast<int>(word) : -1;
    }
    for (const CommandEntry& e : kCommandTable) {
        if (!first_word_is(line, word, e.name)) continue;
        if (!takes_password(e)) return -1;
        // The name and the match stay; the password after them goes.
        size_t end = word + std::strspn(line + word, " \t");
        end += std::strcspn(line + end, " \t");
        return static_cast<int>(end);
    }
    for (const DirectiveEntry& d : kDirectiveTable) {
        if (first_word_is(line, word, d.name)) return -1;
    }
    return unknown_line_kept(line);
}

void print_listing_line(Module& m, const char* name, const char* help) { console_print(m, 0, "%s %s", name, help); }

}  // namespace

void strip_console_line(char* text) {
    // A comment runs from the first "//" on, inside quotes too.
    if (char* comment = std::strstr(text, "//")) *comment = '\0';
    trim_chars(text, " \t");
}

int dispatch_command(Module& m, HostInterface* host, int, char* text, int depth, int report_unknown) {
    if (text == nullptr || text[0] == '\0' || host == nullptr) return 1;
    if (m.enabled && is_relay_line(text)) {
        relay_line(m, host, text);
        return 1;
    }
    strip_console_line(text);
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
    if (report_unknown) print_unknown(m, text);
    return 1;
}

int mask_shown_line(char* text, size_t room) {
    // The host's text ends within its room, or it is not read at all.
    if (text == nullptr || room == 0 || std::memchr(text, '\0', room) == nullptr) return 0;
    size_t start = 0;
    while (text[start] == ' ' || text[start] == '\t') ++start;
    const char* line = text + start;
    int kept = shown_line_kept(line);
    if (kept < 0) return 0;
    if (*after_kept(line, kept) == '\0') return 0;  // no value: nothing to hide
    // The mask always fits: in a small buffer the kept name gives way to it,
    // in one smaller than the mask the mask is cut.
    const size_t mask = std::strlen(kSecretMask);
    if (room < mask + 1) {
        std::memset(text, '*', room - 1);
        text[room - 1] = '\0';
        return 1;
    }
    size_t at = kept > 0 ? start + size_t(kept) : 0;
    if (at + 1 + mask + 1 > room) at = 0;
    if (at > 0) text[at++] = ' ';
    std::memcpy(text + at, kSecretMask, mask + 1);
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
