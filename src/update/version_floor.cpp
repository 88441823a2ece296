#include "update/version_floor.h"

#include <cstdio>
#include <cstring>

#include "host/console.h"
#include "host/saved_file.h"
#include "update/directory_lookup.h"
#include "util/file_text.h"
#include "util/text.h"

namespace kx {

namespace {

constexpr const char* kKindNames[2] = {"agent", "client"};

int index_of(ModuleKind kind) { return kind == ModuleKind::agent ? 0 : 1; }

// Lines "agent 132" and "client 1290"; anything else is skipped.
void read_floors(Module& m) {
    AgentState& a = m.agent;
    if (a.floors_read) return;
    a.floors_read = true;
    std::FILE* file = m.platform.open_file(home_file(m, kVersionFloorFile), "rb");
    if (file == nullptr) return;
    char line[64];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        for (int i = 0; i < 2; ++i) {
            const size_t n = std::strlen(kKindNames[i]);
            if (std::strncmp(line, kKindNames[i], n) != 0 || line[n] != ' ') continue;
            const int32_t version = parse_decimal(line + n + 1);
            if (version > a.floors[i]) a.floors[i] = version;
        }
    }
    std::fclose(file);
}

}  // namespace

int32_t version_floor(Module& m, ModuleKind kind) {
    read_floors(m);
    int32_t floor = m.agent.floors[index_of(kind)];
    const int32_t running = kind == ModuleKind::agent ? m.agent.installed_version : KX_MODULE_VERSION;
    return running > floor ? running : floor;
}

Downgrade downgrade_of(Module& m, ModuleKind kind, int32_t version) {
    if (version >= version_floor(m, kind)) return Downgrade::none;
    VersionRecord record;
    if (m.settings.security != 0 && m.settings.lan == 0 && find_version_record(m, kind, version, record)) {
        return Downgrade::listed;
    }
    return m.settings.allow_downgrade != 0 ? Downgrade::allowed : Downgrade::refused;
}

void raise_version_floor(Module& m, ModuleKind kind, int32_t version) {
    read_floors(m);
    int32_t& floor = m.agent.floors[index_of(kind)];
    if (version <= floor || m.home_directory[0] == '\0') return;
    floor = version;
    FileText text;
    for (int i = 0; i < 2; ++i) text.print("%s %d\r\n", kKindNames[i], int(m.agent.floors[i]));
    save_file(m, home_file(m, kVersionFloorFile), text);
}

}  // namespace kx
