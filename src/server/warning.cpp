/*
 * Prints a warning on the console and, when asked and the host has an extension hook, hands over a
 * prefixed copy with its text cut to 511 characters.
 */
#include "server/warning.h"

#include "host/console.h"
#include "server/handlers.h"
#include "util/text.h"

namespace kx {

void show_warning(Module& m, const char* text, bool tell_extension) {
    if (text == nullptr) return;
    console_print_prefixed(m, "*WARNING*", 1, "%s", text);
    if (!tell_extension || m.extension == nullptr || m.extension->extension_action == nullptr) return;
    char line[32 + kWarningTextLimit + 1];
    format_bounded(line, sizeof line, "%s*WARNING*: %.511s", kWarningExtensionPrefix, text);
    m.extension->extension_action(kWarningActionName, line);
}

}  // namespace kx
