// Functions the server names, and the module the game's calls to each
// reach when that is not the function's usual provider (23): a hook
// preloaded or dropped into the game's folder ahead of libc, SDL or the GL
// library. The rule, the same on every system: the usual provider is the
// last module in the search order that defines the function among those in
// the system's library folders (the last of all when none lies there); the
// function is interposed when the module reached is another one, is not the
// game's program, and is preloaded or lies outside the system's library
// folders.
// So libc's and the GL dispatch libraries' own layering is no interposition,
// and an overlay (MangoHud) is: information a server allows by digest,
// never a finding, as 18 and 20 are.
#include <cinttypes>
#include <cstring>

#include "kestrix/shared_values.h"
#include "protection/scan_engine.h"
#include "util/text.h"

namespace kx {

namespace {

constexpr int64_t kLookupUnits = 16 * 1024;  // one walk over the loaded modules' symbol tables

bool identifier_char(char c, bool first) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (!first && c >= '0' && c <= '9');
}

bool in_system_folder(Module& m, const char* path) {
    ProtectionState& p = m.scans;
    if (!p.system_folders_known) {
        m.platform.system_library_folders(p.system_folders);
        p.system_folders_known = true;
    }
    for (const std::string& folder : p.system_folders) {
        if (path_below(path, folder.c_str())) return true;
    }
    return false;
}

const ModuleRecord* record_of(const ProtectionState& p, const std::string& path) {
    for (const ModuleRecord& record : p.modules) {
        if (path == record.module.path) return &record;
    }
    return nullptr;
}

}  // namespace

bool parse_function_names(const char* argument, std::vector<std::string>& names) {
    names.clear();
    for (const char* at = argument; *at != '\0';) {
        if (*at == ' ') {
            ++at;
            continue;
        }
        const char* start = at;
        while (*at != '\0' && *at != ' ') {
            if (!identifier_char(*at, at == start)) return false;
            ++at;
        }
        const size_t length = size_t(at - start);
        if (length > size_t(shared::kMaxFunctionName) || names.size() >= size_t(shared::kMaxInterposedNames)) {
            return false;
        }
        std::string name(start, length);
        for (const std::string& known : names) {
            if (known == name) return false;
        }
        names.push_back(std::move(name));
    }
    return !names.empty();
}

const FunctionDefinition* usual_provider(Module& m, const FunctionLookup& lookup) {
    for (size_t i = lookup.definers.size(); i > 0; --i) {
        if (in_system_folder(m, lookup.definers[i - 1].path)) return &lookup.definers[i - 1];
    }
    return lookup.definers.empty() ? nullptr : &lookup.definers.back();
}

bool interposed(Module& m, const FunctionLookup& lookup) {
    if (lookup.reached < 0 || size_t(lookup.reached) >= lookup.definers.size()) return false;
    const FunctionDefinition& reached = lookup.definers[size_t(lookup.reached)];
    const FunctionDefinition* usual = usual_provider(m, lookup);
    if (&reached == usual || std::strcmp(reached.path, usual->path) == 0 || reached.program) return false;
    return reached.preloaded || !in_system_folder(m, reached.path);
}

bool check_interposed(ScanContext& c) {
    ProtectionState& p = c.m.scans;
    ScanRun& run = c.run;
    std::vector<std::string> names;
    if (run.item == 0) p.interposed.clear();
    if (run.job.argument_cut || !parse_function_names(run.job.argument, names)) {
        run.regions = -1;  // refused
        return true;
    }
    FunctionLookup lookup;
    while (run.item < names.size()) {
        if (slice_spent(c)) return false;
        spend(c, kLookupUnits);
        if (!c.m.platform.function_lookup(names[run.item].c_str(), lookup)) {
            run.regions = -2;  // the system cannot tell
            return true;
        }
        if (interposed(c.m, lookup)) {
            p.interposed.push_back(InterposedFunction{names[run.item], lookup.definers[size_t(lookup.reached)].path,
                                                      usual_provider(c.m, lookup)->path});
        }
        run.item += 1;
    }
    run.items = int(names.size());
    return true;
}

bool interposer_needs_digest(const ProtectionState& p, const ModuleRecord& record) {
    for (const InterposedFunction& f : p.interposed) {
        if (f.module == record.module.path) return true;
    }
    return false;
}

void finish_interposed(ScanContext& c) {
    ProtectionState& p = c.m.scans;
    if (c.run.regions == -1 || c.run.regions == -2) {
        send_scan_result(c.m, c.host, c.run.job.selector, c.run.regions == -1 ? shared::kScanRefused : shared::kScanUnknown);
        return;
    }
    char lines[shared::kMaxMessageLength - 40] = {};
    char line[2 * kScanPathSize + 128];
    char hex[33];
    for (const InterposedFunction& f : p.interposed) {
        const ModuleRecord* record = record_of(p, f.module);
        uint64_t size = 0;
        copy_bounded(hex, "-", 32);
        if (record != nullptr) {
            digest_text(*record, hex);
            size = record->file_size;
        }
        // File names only: a folder may name the player.
        format_bounded(line, sizeof line, "\n%s %" PRIu64 " %s %s/%s", f.function.c_str(), size, hex,
                       file_name_of(f.module.c_str()), file_name_of(f.provider.c_str()));
        if (std::strlen(lines) + std::strlen(line) >= sizeof lines) break;
        append_bounded(lines, sizeof lines, "%s", line);
    }
    char text[shared::kMaxMessageLength - 2];
    format_bounded(text, sizeof text, "%d %d%s", c.run.items, int(p.interposed.size()), lines);
    send_scan_result(c.m, c.host, c.run.job.selector, text);
}

}  // namespace kx
