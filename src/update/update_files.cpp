#include "update/update_files.h"

#include "kestrix/shared_values.h"
#include "util/text.h"

namespace kx {

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void lower_in_place(char* text) {
    for (; *text != '\0'; ++text) *text = lower_ascii(*text);
}

}  // namespace

char module_letter(ModuleKind kind) { return kind == ModuleKind::agent ? shared::kAgentLetter : shared::kClientLetter; }

char platform_file_letter(Module& m) { return lower_ascii(m.platform.platform_letter()); }

void package_name(Module& m, ModuleKind kind, uint32_t version, char* out, size_t size) {
    char name[32];
    format_bounded(name, sizeof name, shared::kPackageNameFormat, platform_file_letter(m), module_letter(kind), version);
    format_bounded(out, size, "htm\\%s", name);
}

void library_name(Module& m, ModuleKind kind, uint32_t version, char* out, size_t size) {
    format_bounded(out, size, "dll\\%c%c%06u%s", platform_file_letter(m), module_letter(kind), version,
                   m.platform.library_extension());
    lower_in_place(out);
}

void agent_file_name(Module& m, char* out, size_t size) {
    format_bounded(out, size, "kxag%s", m.platform.library_extension());
    lower_in_place(out);
}

void new_client_file_name(Module& m, char* out, size_t size) {
    format_bounded(out, size, "kxclnew%s", m.platform.library_extension());
    lower_in_place(out);
}

}  // namespace kx
