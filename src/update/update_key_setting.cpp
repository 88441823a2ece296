#include "update/update_key_setting.h"

#include <cstring>

#include "commands/setting_parsers.h"
#include "host/console.h"
#include "update/signature.h"
#include "util/text.h"

namespace kx {

int apply_update_key_setting(Module& m, HostInterface*, char* line, const SettingEntry& setting) {
    char* text = match_setting_name(line, setting.name);
    if (text == nullptr) return 0;
    text = trim_chars(text, " \t");
    const bool clear = std::strcmp(text, "\"\"") == 0;
    text = clear ? text + 2 : trim_chars(text, "\"");
    char* key = m.settings.update_key;
    if (text[0] != '\0' || clear) {
        uint8_t bytes[shared::kUpdateKeyBytes];
        if (m.server_connected) {
            console_print(m, 1, "%s cannot be changed while connected to a server", setting.name);
        } else if (text[0] != '\0' && !update_key_from_hex(text, bytes)) {
            console_print(m, 1, "%s must be %d hexadecimal digits", setting.name, 2 * shared::kUpdateKeyBytes);
        } else {
            copy_bounded(key, text, sizeof m.settings.update_key - 1);
        }
    }
    const char* shown = key[0] != '\0' ? key : built_in_update_key();
    console_print(m, 0, "%s = %s%s", setting.name, shown[0] != '\0' ? shown : "(none)",
                  key[0] == '\0' && shown[0] != '\0' ? " (built in)" : "");
    return 1;
}

int apply_downgrade_setting(Module& m, HostInterface*, char* line, const SettingEntry& setting) {
    int32_t& value = m.settings.allow_downgrade;
    int32_t wanted = value;
    if (!parse_number_setting(line, setting.name, &wanted, 0, 1)) return 0;
    if (m.server_connected && wanted != value) {
        console_print(m, 1, "%s cannot be changed while connected to a server", setting.name);
        wanted = value;
    }
    value = wanted;
    console_print(m, 0, "%s = %d (0=No, 1=Yes)", setting.name, int(value));
    return 1;
}

}  // namespace kx
