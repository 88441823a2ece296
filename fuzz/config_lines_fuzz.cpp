// The fast half of config_file: arbitrary bytes as a configuration file's
// text, read into lines as a load reads them (pieces of long lines, blanks,
// comment lines, line ends), each line read as the dispatcher reads it (its
// comment cut, trimmed, split into words) and matched against every
// command, directive and setting name, the settings' values parsed as their
// parsers parse them, into scratch values, and the echo of each line masked
// as the host's console shows it. Nothing runs: config_file keeps
// the whole path, where every line runs on a module of its own.
#include <cstdint>
#include <cstring>
#include <vector>

#include "commands/command_dispatch.h"
#include "commands/command_table.h"
#include "commands/config_files.h"
#include "commands/setting_parsers.h"
#include "util/arg_list.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kx::kMaxConfigFileSize) return 0;
    const std::vector<char> text(data, data + size);
    kx::ConfigLines lines(text);
    size_t length = 0;
    unsigned named = 0;
    while (char* line = lines.next(length)) {
        if (std::strlen(line) != length) __builtin_trap();  // the reader's length is the line's
        // The host's echo of a typed line, masked in place within its
        // buffer's room: the whole line, then a room the line does not end in.
        std::vector<char> shown(line, line + length + 1);
        kx::mask_shown_line(shown.data(), shown.size());
        if (std::memchr(shown.data(), '\0', shown.size()) == nullptr) __builtin_trap();
        if (length > 1) {
            std::vector<char> cut(line, line + length / 2);
            kx::mask_shown_line(cut.data(), cut.size());
        }
        kx::strip_console_line(line);
        if (line[0] == '\0') continue;
        char words_copy[kx::kConfigPieceSize];
        kx::copy_bounded(words_copy, line, sizeof words_copy - 1);
        kx::ArgList args(words_copy, false);
        for (int i = 0; i < args.count(); ++i) {
            if (args.word(i) == nullptr) __builtin_trap();
        }
        if (kx::find_command(args.word(0)) != nullptr) named += 1;
        for (const kx::DirectiveEntry& directive : kx::kDirectiveTable) {
            if (kx::equals_ignore_case(args.word(0), directive.name)) named += 1;
        }
        for (const kx::SettingEntry& setting : kx::kSettingTable) {
            char copy[kx::kConfigPieceSize];
            kx::copy_bounded(copy, line, sizeof copy - 1);
            int32_t value = 0;
            switch (setting.kind) {
                case kx::SettingKind::number:
                    named += unsigned(kx::parse_number_setting(copy, setting.name, &value, setting.minimum,
                                                               setting.maximum));
                    if (value < setting.minimum && value != 0) __builtin_trap();
                    if (value > setting.maximum) __builtin_trap();
                    break;
                default:
                    if (char* rest = kx::match_setting_name(copy, setting.name)) {
                        kx::trim_chars(rest, " \t\"");
                        named += 1;
                    }
                    break;
            }
        }
    }
    return named == 0xFFFFFFFFu;
}
