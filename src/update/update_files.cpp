#include "update/update_files.h"

#include "host/home_files.h"
#include "kestrix/shared_values.h"
#include "util/text.h"

namespace kx {

namespace {

void lower_in_place(char* text) {
    for (; *text != '\0'; ++text) *text = ascii_lower(*text);
}

}  // namespace

char module_letter(ModuleKind kind) { return kind == ModuleKind::agent ? shared::kAgentLetter : shared::kClientLetter; }

char platform_file_letter(Module& m) { return ascii_lower(m.platform.platform_letter()); }

void package_name(Module& m, ModuleKind kind, uint32_t version, char* out, size_t size) {
    char name[32];
    format_bounded(name, sizeof name, shared::kPackageNameFormat, platform_file_letter(m), module_letter(kind), version);
    format_bounded(out, size, "%s\\%s", kPackageFolder, name);
}

void library_name(Module& m, ModuleKind kind, uint32_t version, char* out, size_t size) {
    format_bounded(out, size, "%s\\%c%c%06u%s", kLibraryFolder, platform_file_letter(m), module_letter(kind), version,
                   m.platform.library_extension());
    lower_in_place(out);
}

void agent_file_name(Module& m, char* out, size_t size) {
    format_bounded(out, size, "%s%s", kAgentFileStem, m.platform.library_extension());
    lower_in_place(out);
}

void new_client_file_name(Module& m, char* out, size_t size) {
    format_bounded(out, size, "%s%s", kNewClientFileStem, m.platform.library_extension());
    lower_in_place(out);
}

}  // namespace kx
