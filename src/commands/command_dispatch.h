#pragma once
#include "host/module.h"
namespace kx {
// Runs one console or configuration line: the relay, the commands, the
// directives, then the settings. The text is changed in place (comment cut,
// blanks trimmed, NUL behind a setting's name); length is not used. depth is
// the nesting level of configuration loading (0 at the console).
// report_unknown prints "Unknown Command/Setting: %s" for a line nothing
// knows, with any password in it masked. Always returns 1.
int dispatch_command(Module& m, HostInterface* host, int length, char* text, int depth, int report_unknown);
// The dispatcher's first reading of a line, in place: the comment from the
// first "//" on cut off (inside quotes too), the blanks around trimmed.
void strip_console_line(char* text);
// For cb 52: the line as the host may echo it and keep it in its history,
// in place within room bytes: a secret setting's value, and whatever an
// unknown line holds after a name close to a password setting's, written
// over with the mask; the name is kept. 1 when something was masked.
int mask_shown_line(char* text, size_t room);
// Completion for cb 51: one match is completed in place (the rest of its
// name and a blank; text must have room for them), several are listed.
void complete_command(Module& m, HostInterface* host, char* text);
}  // namespace kx
