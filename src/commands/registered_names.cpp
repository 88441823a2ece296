// The list of registered names and the commands that change and show it.
#include "commands/registered_names.h"

#include <cstring>

#include "commands/setting_parsers.h"
#include "host/console.h"
#include "kestrix/shared_values.h"
#include "util/text.h"

namespace kx {

namespace {

// The text between leading and trailing blanks and tabs, cut to limit.
void trimmed_copy(const char* text, char* out, size_t limit) {
    if (text == nullptr) text = "";
    while (*text == ' ' || *text == '\t') ++text;
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
    copy_bounded(out, text, n < limit ? n : limit);
}

void save_to_setting_file(Module& m) {
    char path[sizeof m.home_file_buffer];
    copy_bounded(path, home_file(m, m.settings.reg_name_file), sizeof path - 1);
    save_registered_names(m, path);
}

}  // namespace

void add_registered_name(Module& m, HostInterface*, const char* match, const char* password, const char* kind,
                         int save) {
    RegisteredName name{};
    trimmed_copy(match, name.match, kRegisteredMatchLength);
    trimmed_copy(password, name.password, kRegisteredPasswordLength);
    if (name.match[0] == '\0' || name.password[0] == '\0') {
        console_print(m, 0, "Invalid / Blank Match Text (%s) and/or Password (%s)", name.match, masked(name.password));
        return;
    }
    DigestState digest;
    copy_bounded(name.password_digest,
                 digest_hex(digest_of(digest, name.password, std::strlen(name.password), shared::kRegisteredNameSeed)),
                 kDigestHexLength);
    name.kind = equals_ignore_case(kind, "Full") ? kRegisteredFull : kRegisteredPartial;
    if (m.registered_names.names.append(&name) == 0) {
        console_print(m, 0, "Error: could not add Registered Name Record");
        return;
    }
    if (save != 0) {
        save_to_setting_file(m);
    } else {
        console_print(m, 0, "Added Registered Name Record: %s", name.match);
    }
}

void delete_registered_name(Module& m, HostInterface*, int slot) {
    RecordList& names = m.registered_names.names;
    if (slot < 1 || slot > names.count()) {
        console_print(m, 0, "Invalid Slot # Specified");
        return;
    }
    auto* name = static_cast<RegisteredName*>(names.at(slot - 1));
    console_print(m, 0, "Deleting Registered Name \"%s\"", name->match);
    std::memset(name, 0, sizeof *name);
    save_to_setting_file(m);
}

void list_registered_names(Module& m, HostInterface*) {
    const RecordList& names = m.registered_names.names;
    for (int32_t i = 0; i < names.count(); ++i) {
        const auto* name = static_cast<const RegisteredName*>(names.at(i));
        if (name->match[0] == '\0') {
            console_print(m, 0, "%-3d: Deleted", int(i + 1));
        } else {
            console_print(m, 0, "%-3d: \"%s\" %s", int(i + 1), name->match,
                          name->kind == kRegisteredFull ? "Full" : "Partial");
        }
    }
    const int n = names.count();
    console_print(m, 0, "End of Registered Name List (%d Record%s)", n, n == 1 ? "" : "s");
}

}  // namespace kx
