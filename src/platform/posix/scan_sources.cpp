// What the protection scans read on Linux: the loader's list and the file
// mappings of /proc/self/maps, the tracer from /proc/self/status, this
// process's memory through process_vm_readv, the user's own processes in
// /proc and the mounted block devices. Nothing here writes anything.
#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/posix/posix_platform.h"

namespace kx {

namespace {

void copy_text(char* out, size_t size, const char* text, size_t length) {
    if (size == 0) return;
    const size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// One line of /proc/self/maps.
struct MapLine {
    uintptr_t start = 0;
    uintptr_t end = 0;
    char rights[5] = {};
    unsigned long inode = 0;
    uint64_t offset = 0;
    const char* path = "";  // points into the line
};

bool parse_map_line(char* line, MapLine& out) {
    unsigned long long start = 0, end = 0, offset = 0;
    unsigned long inode = 0;
    char rights[5] = {};
    char device[16] = {};
    int used = 0;
    if (std::sscanf(line, "%llx-%llx %4s %llx %15s %lu %n", &start, &end, rights, &offset, device, &inode, &used) < 6) {
        return false;
    }
    out.start = uintptr_t(start);
    out.end = uintptr_t(end);
    std::memcpy(out.rights, rights, sizeof rights);
    out.inode = inode;
    out.offset = uint64_t(offset);
    char* path = line + used;
    const size_t n = std::strlen(path);
    if (n > 0 && path[n - 1] == '\n') path[n - 1] = '\0';
    out.path = path;
    return true;
}

// The next line of an open /proc/self/maps into line; false at its end.
bool next_map_line(std::FILE* maps, char* line, int size) {
    if (std::fgets(line, size, maps) == nullptr) return false;
    const size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] != '\n' && !std::feof(maps)) {
        // A path longer than the buffer: skip the rest of its line.
        int c;
        while ((c = std::fgetc(maps)) != EOF && c != '\n') {
        }
    }
    return true;
}

constexpr int kMapLineSize = kScanPathSize + 128;
// Lines read between looks at the clock, and at least in one part.
constexpr int kLinesPerLook = 16;

// Calls fn for lines of an open /proc/self/maps until the clock reaches
// deadline; true once the file has ended.
template <typename Clock, typename Fn>
bool map_lines_until(std::FILE* maps, Clock now, uint64_t deadline, Fn fn) {
    char line[kMapLineSize];
    MapLine map;
    for (;;) {
        for (int i = 0; i < kLinesPerLook; ++i) {
            if (!next_map_line(maps, line, sizeof line)) return true;
            if (parse_map_line(line, map)) fn(map);
        }
        if (now() >= deadline) return false;
    }
}

// Calls fn for each line of /proc/self/maps; false when it cannot be read.
template <typename Fn>
bool each_mapping(Fn fn) {
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) return false;
    map_lines_until(maps, [] { return uint64_t(0); }, UINT64_MAX, fn);
    std::fclose(maps);
    return true;
}

// The kernel's own code, alike in every process: no region of the game's.
bool kernel_mapping(const MapLine& map) {
    for (const char* kernel : {"[vdso]", "[vvar]", "[vvar_vclock]", "[vsyscall]", "[uprobes]"}) {
        if (std::strcmp(map.path, kernel) == 0) return true;
    }
    return false;
}

MemoryRegion region_of(const MapLine& map) {
    MemoryRegion region;
    region.start = map.start;
    region.size = map.end - map.start;
    region.readable = map.rights[0] == 'r';
    region.writable = map.rights[1] == 'w';
    region.executable = map.rights[2] == 'x';
    region.anonymous = map.inode == 0 && map.path[0] != '/';
    region.image = map.inode != 0 && map.path[0] == '/';
    region.file_offset = region.image ? map.offset : 0;
    region.memory_file = std::strncmp(map.path, "/memfd:", 7) == 0;
    const size_t n = std::strlen(map.path);
    // A memory file always reads as deleted.
    region.deleted =
        region.image && !region.memory_file && n > 10 && std::strcmp(map.path + n - 10, " (deleted)") == 0;
    return region;
}

// An executable file mapping into the module list: nothing when a module
// the loader lists holds it (ranges: theirs, by base), else into the module
// of the same file mapped by hand, else a new one.
void add_unlisted_mapping(const MapLine& map, const std::vector<std::pair<uintptr_t, uintptr_t>>& ranges,
                          size_t listed, std::vector<LoadedModule>& modules) {
    if (map.rights[2] != 'x' || map.path[0] != '/') return;
    // The loader names a library by the path it opened, the kernel by the
    // file's real path: the addresses tell that they are the same.
    auto after = std::upper_bound(ranges.begin(), ranges.end(), map.start,
                                  [](uintptr_t at, const std::pair<uintptr_t, uintptr_t>& r) { return at < r.first; });
    if (after != ranges.begin() && map.start - (after - 1)->first < (after - 1)->second) return;
    for (size_t i = modules.size(); i > listed; --i) {
        LoadedModule& known = modules[i - 1];
        if (std::strncmp(known.path, map.path, sizeof known.path - 1) != 0) continue;
        const uintptr_t end = std::max(known.base + known.mapped_size, map.end);
        known.base = std::min(known.base, map.start);
        known.mapped_size = end - known.base;
        return;
    }
    LoadedModule module;
    copy_text(module.path, sizeof module.path, map.path, std::strlen(map.path));
    module.base = map.start;
    module.mapped_size = map.end - map.start;
    modules.push_back(module);
}

void close_maps(std::FILE*& maps) {
    if (maps != nullptr) std::fclose(maps);
    maps = nullptr;
}

struct LoaderWalk {
    std::vector<LoadedModule>* modules;
    char program[kScanPathSize];
    std::vector<std::string> needed;  // the file names of the program's own dependencies
    bool dependencies_reached = false;
    bool first = true;
};

const char* last_part(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// The program's DT_NEEDED names. The loader has usually relocated the
// string table's address in place; where it has not, it is still relative.
void read_needed(const dl_phdr_info* info, std::vector<std::string>& needed) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_DYNAMIC) continue;
        const auto* dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + segment.p_vaddr);
        uintptr_t strings = 0;
        for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
            if (d->d_tag == DT_STRTAB) strings = uintptr_t(d->d_un.d_ptr);
        }
        if (strings == 0) return;
        if (strings < uintptr_t(info->dlpi_addr)) strings += uintptr_t(info->dlpi_addr);
        for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
            if (d->d_tag == DT_NEEDED) needed.emplace_back(last_part(reinterpret_cast<const char*>(strings + d->d_un.d_val)));
        }
        return;
    }
}

// One object of the loader's list: its path (null for one without a file),
// whether it is the program and whether the loader preloaded it. Called for
// each object in the list's order.
const char* loader_object(LoaderWalk& walk, const dl_phdr_info* info, bool& program, bool& preloaded) {
    const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    program = walk.first && name[0] == '\0';
    walk.first = false;
    preloaded = false;
    if (program) {
        read_needed(info, walk.needed);
        // Without the program's own list nothing tells a preload apart.
        walk.dependencies_reached = walk.needed.empty();
    }
    // The program itself comes first with no name; the kernel's vDSO has
    // a name but no file.
    if (name[0] == '\0') name = walk.program;
    if (name[0] != '/') return nullptr;
    // The loader lists what it preloaded right after the program, then
    // the program's dependencies in their order.
    if (!program && !walk.dependencies_reached) {
        const char* file = last_part(name);
        for (const std::string& dependency : walk.needed) {
            if (dependency == file) walk.dependencies_reached = true;
        }
        preloaded = !walk.dependencies_reached;
    }
    return name;
}

int add_loader_entry(dl_phdr_info* info, size_t, void* context) {
    auto* walk = static_cast<LoaderWalk*>(context);
    bool program = false, preloaded = false;
    const char* name = loader_object(*walk, info, program, preloaded);
    if (name == nullptr) return 0;
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const uintptr_t from = uintptr_t(info->dlpi_addr + segment.p_vaddr);
        low = std::min(low, from);
        high = std::max(high, from + uintptr_t(segment.p_memsz));
    }
    if (low >= high) return 0;
    LoadedModule module;
    copy_text(module.path, sizeof module.path, name, std::strlen(name));
    module.base = low;
    module.mapped_size = high - low;
    module.listed_by_loader = true;
    module.preloaded = preloaded;
    walk->modules->push_back(module);
    return 0;
}

bool read_small_file(const char* path, char* out, size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t got = read(fd, out, size - 1);
    close(fd);
    if (got < 0) return false;
    out[got] = '\0';
    return true;
}

bool owned_by_user(uint32_t id) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%u", unsigned(id));
    struct stat info {};
    return stat(path, &info) == 0 && info.st_uid == getuid();
}

void trim_line_end(char* text) {
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
}

// The identifier of a block device: its file system's UUID where udev
// published one, else the disk's serial, else its numbers.
std::string block_device_identifier(unsigned major_number, unsigned minor_number) {
    const dev_t wanted = makedev(major_number, minor_number);
    if (DIR* uuids = opendir("/dev/disk/by-uuid")) {
        std::string found;
        while (dirent* entry = readdir(uuids)) {
            if (entry->d_name[0] == '.') continue;
            std::string link = std::string("/dev/disk/by-uuid/") + entry->d_name;
            struct stat info {};
            if (stat(link.c_str(), &info) == 0 && S_ISBLK(info.st_mode) && info.st_rdev == wanted) {
                found = entry->d_name;
                break;
            }
        }
        closedir(uuids);
        if (!found.empty()) return found;
    }
    char text[128];
    for (const char* leaf : {"serial", "device/serial", "wwid", "device/wwid"}) {
        char path[96];
        std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u/%s", major_number, minor_number, leaf);
        if (read_small_file(path, text, sizeof text)) {
            trim_line_end(text);
            if (text[0] != '\0') return text;
        }
    }
    std::snprintf(text, sizeof text, "%u:%u", major_number, minor_number);
    return text;
}

constexpr size_t kMaxSymbolName = 63;  // as long as a function name a server may send

// A loaded object's dynamic symbol table, read through the platform's
// fault-free copy: a module may have made its tables say anything.
struct SymbolTables {
    uintptr_t symbols = 0;
    uintptr_t strings = 0;
    uint64_t strings_size = 0;
    uintptr_t gnu_hash = 0;
    uintptr_t sysv_hash = 0;
};

constexpr int kMaxDynamicEntries = 1024;
constexpr uint32_t kMaxChainSteps = 1u << 16;

template <typename T>
bool fetch(PosixPlatform& platform, uintptr_t at, T& out) {
    return at != 0 && platform.read_memory(at, &out, sizeof out) == sizeof out;
}

bool symbol_tables(PosixPlatform& platform, const dl_phdr_info* info, SymbolTables& tables) {
    uintptr_t dynamic = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_DYNAMIC) dynamic = uintptr_t(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    }
    if (dynamic == 0) return false;
    ElfW(Dyn) entries[32];
    for (int read = 0; read < kMaxDynamicEntries; read += 32) {
        const size_t got = platform.read_memory(dynamic + uintptr_t(read) * sizeof(ElfW(Dyn)), entries, sizeof entries);
        const size_t count = got / sizeof(ElfW(Dyn));
        if (count == 0) return false;
        for (size_t i = 0; i < count; ++i) {
            // The loader usually relocated these in place; where it has not,
            // they are still relative to the object.
            uintptr_t value = uintptr_t(entries[i].d_un.d_ptr);
            if (value < uintptr_t(info->dlpi_addr)) value += uintptr_t(info->dlpi_addr);
            switch (entries[i].d_tag) {
                case DT_NULL: return tables.symbols != 0 && tables.strings != 0;
                case DT_SYMTAB: tables.symbols = value; break;
                case DT_STRTAB: tables.strings = value; break;
                case DT_STRSZ: tables.strings_size = uint64_t(entries[i].d_un.d_val); break;
                case DT_GNU_HASH: tables.gnu_hash = value; break;
                case DT_HASH: tables.sysv_hash = value; break;
                default: break;
            }
        }
        if (count < 32) break;
    }
    return tables.symbols != 0 && tables.strings != 0;
}

// Whether symbol index is a definition of name that other objects bind to.
bool defines(PosixPlatform& platform, const SymbolTables& tables, uint32_t index, const char* name, size_t length) {
    ElfW(Sym) symbol{};
    if (!fetch(platform, tables.symbols + uintptr_t(index) * sizeof symbol, symbol)) return false;
    if (symbol.st_shndx == SHN_UNDEF || symbol.st_name + length + 1 > tables.strings_size) return false;
    const unsigned type = ELF64_ST_TYPE(symbol.st_info), binding = ELF64_ST_BIND(symbol.st_info);
    if (type != STT_FUNC && type != STT_GNU_IFUNC) return false;
    if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE) return false;
    const unsigned visibility = symbol.st_other & 3;
    if (visibility == STV_HIDDEN || visibility == STV_INTERNAL) return false;
    char text[kMaxSymbolName + 1];
    if (platform.read_memory(tables.strings + symbol.st_name, text, length + 1) != length + 1) return false;
    return std::memcmp(text, name, length) == 0 && text[length] == '\0';
}

bool gnu_lookup(PosixPlatform& platform, const SymbolTables& tables, const char* name, size_t length) {
    uint32_t header[4];  // buckets, first hashed symbol, bloom words, bloom shift
    if (platform.read_memory(tables.gnu_hash, header, sizeof header) != sizeof header || header[0] == 0) return false;
    uint32_t hash = 5381;
    for (size_t i = 0; i < length; ++i) hash = hash * 33 + static_cast<unsigned char>(name[i]);
    const uintptr_t buckets = tables.gnu_hash + sizeof header + uintptr_t(header[2]) * sizeof(ElfW(Addr));
    uint32_t index = 0;
    if (!fetch(platform, buckets + uintptr_t(hash % header[0]) * 4, index) || index < header[1]) return false;
    const uintptr_t chain = buckets + uintptr_t(header[0]) * 4;
    for (uint32_t step = 0; step < kMaxChainSteps; ++step, ++index) {
        uint32_t entry = 0;
        if (!fetch(platform, chain + uintptr_t(index - header[1]) * 4, entry)) return false;
        if ((entry | 1) == (hash | 1) && defines(platform, tables, index, name, length)) return true;
        if (entry & 1) return false;
    }
    return false;
}

bool sysv_lookup(PosixPlatform& platform, const SymbolTables& tables, const char* name, size_t length) {
    uint32_t header[2];  // buckets, chain length
    if (platform.read_memory(tables.sysv_hash, header, sizeof header) != sizeof header || header[0] == 0) return false;
    uint32_t hash = 0;
    for (size_t i = 0; i < length; ++i) {
        hash = (hash << 4) + static_cast<unsigned char>(name[i]);
        const uint32_t high = hash & 0xF0000000u;
        if (high != 0) hash ^= high >> 24;
        hash &= ~high;
    }
    uint32_t index = 0;
    if (!fetch(platform, tables.sysv_hash + 8 + uintptr_t(hash % header[0]) * 4, index)) return false;
    const uintptr_t chain = tables.sysv_hash + 8 + uintptr_t(header[0]) * 4;
    for (uint32_t step = 0; index != 0 && index < header[1] && step < kMaxChainSteps; ++step) {
        if (defines(platform, tables, index, name, length)) return true;
        if (!fetch(platform, chain + uintptr_t(index) * 4, index)) return false;
    }
    return false;
}

struct SymbolWalk {
    PosixPlatform* platform;
    const char* name;
    size_t length;
    FunctionLookup* lookup;
    LoaderWalk loader;
};

int add_definer(dl_phdr_info* info, size_t, void* context) {
    auto* walk = static_cast<SymbolWalk*>(context);
    bool program = false, preloaded = false;
    const char* path = loader_object(walk->loader, info, program, preloaded);
    if (path == nullptr) return 0;
    SymbolTables tables;
    if (!symbol_tables(*walk->platform, info, tables)) return 0;
    const bool found = tables.gnu_hash != 0 ? gnu_lookup(*walk->platform, tables, walk->name, walk->length)
                                            : tables.sysv_hash != 0 && sysv_lookup(*walk->platform, tables, walk->name, walk->length);
    if (!found) return 0;
    FunctionDefinition definition;
    copy_text(definition.path, sizeof definition.path, path, std::strlen(path));
    definition.program = program;
    definition.preloaded = preloaded;
    walk->lookup->definers.push_back(definition);
    return 0;
}

}  // namespace

uint64_t PosixPlatform::microseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

PosixPlatform::~PosixPlatform() {
    close_maps(module_maps_);
    close_maps(region_maps_);
    if (memory_file_ >= 0) close(memory_file_);
}

bool PosixPlatform::loaded_modules(std::vector<LoadedModule>& modules) {
    return loaded_modules_part(modules, true, UINT64_MAX) == ListingPart::done;
}

ListingPart PosixPlatform::loaded_modules_part(std::vector<LoadedModule>& modules, bool fresh, uint64_t deadline) {
    if (fresh || module_maps_ == nullptr) {
        close_maps(module_maps_);
        modules.clear();
        LoaderWalk walk{&modules, {}, {}, false};
        const ssize_t n = readlink("/proc/self/exe", walk.program, sizeof walk.program - 1);
        walk.program[n > 0 ? n : 0] = '\0';
        dl_iterate_phdr(add_loader_entry, &walk);
        module_listed_ = modules.size();
        module_ranges_.clear();
        for (const LoadedModule& module : modules) module_ranges_.emplace_back(module.base, module.mapped_size);
        std::sort(module_ranges_.begin(), module_ranges_.end());
        // Executable file mappings that the loader does not know: a library
        // mapped by hand, or from a file since deleted.
        module_maps_ = std::fopen("/proc/self/maps", "re");
        if (module_maps_ == nullptr) return modules.empty() ? ListingPart::failed : ListingPart::done;
    }
    const bool ended = map_lines_until(module_maps_, [this] { return microseconds(); }, deadline,
                                       [&](const MapLine& map) {
                                           add_unlisted_mapping(map, module_ranges_, module_listed_, modules);
                                       });
    if (!ended) return ListingPart::more;
    close_maps(module_maps_);
    return ListingPart::done;
}

bool PosixPlatform::memory_regions(std::vector<MemoryRegion>& regions) {
    regions.clear();
    return each_mapping([&](const MapLine& map) {
        if (!kernel_mapping(map)) regions.push_back(region_of(map));
    });
}

ListingPart PosixPlatform::memory_regions_part(std::vector<MemoryRegion>& regions, bool fresh, uint64_t deadline) {
    if (fresh || region_maps_ == nullptr) {
        close_maps(region_maps_);
        regions.clear();
        region_maps_ = std::fopen("/proc/self/maps", "re");
        if (region_maps_ == nullptr) return ListingPart::failed;
    }
    const bool ended = map_lines_until(region_maps_, [this] { return microseconds(); }, deadline,
                                       [&](const MapLine& map) {
                                           if (!kernel_mapping(map)) regions.push_back(region_of(map));
                                       });
    if (!ended) return ListingPart::more;
    close_maps(region_maps_);
    return ListingPart::done;
}

size_t PosixPlatform::read_memory(uintptr_t address, void* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    size_t done = 0;
    if (!vm_read_refused_) {
        iovec local{buffer, size};
        iovec remote{reinterpret_cast<void*>(address), size};
        const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
        if (got >= 0) done = size_t(got);
        // Some sandboxes refuse the call; the memory file reads the same.
        if (got < 0 && (errno == EPERM || errno == ENOSYS)) vm_read_refused_ = true;
        if (done == size) return done;
    }
    // Code that is executable only (PROT_EXEC alone) the call cannot read;
    // the memory file reads it as a debugger would.
    if (memory_file_ < 0) memory_file_ = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (memory_file_ < 0) return done;
    while (done < size) {
        const ssize_t got =
            pread(memory_file_, static_cast<char*>(buffer) + done, size - done, off_t(address + done));
        if (got <= 0) break;
        done += size_t(got);
    }
    return done;
}

TracerState PosixPlatform::tracer() {
    TracerState state;
    char status[4096];
    if (!read_small_file("/proc/self/status", status, sizeof status)) return state;
    const char* line = std::strstr(status, "TracerPid:");
    if (line == nullptr) return state;
    state.known = true;
    state.dumpable = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    if (state.dumpable < 0) state.dumpable = -1;
    char scope[16];
    if (read_small_file("/proc/sys/kernel/yama/ptrace_scope", scope, sizeof scope)) {
        state.ptrace_restriction = int(std::strtol(scope, nullptr, 10));
    } else if (errno == ENOENT) {
        state.ptrace_restriction = 0;  // no Yama: any process of the user may attach
    }
    state.process_id = uint32_t(std::strtoul(line + 10, nullptr, 10));
    state.attached = state.process_id != 0;
    // Another user's process keeps its name to itself.
    if (state.attached && owned_by_user(state.process_id)) {
        char path[40];
        std::snprintf(path, sizeof path, "/proc/%u/comm", unsigned(state.process_id));
        if (read_small_file(path, state.name, sizeof state.name)) trim_line_end(state.name);
    }
    return state;
}

bool PosixPlatform::user_processes(std::vector<uint32_t>& ids) {
    ids.clear();
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return false;
    const uint32_t self = uint32_t(getpid());
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const unsigned long id = std::strtoul(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || id == 0 || id == self) continue;
        if (owned_by_user(uint32_t(id))) ids.push_back(uint32_t(id));
    }
    closedir(proc);
    std::sort(ids.begin(), ids.end());
    return true;
}

bool PosixPlatform::process_entry(uint32_t id, ProcessEntry& entry) {
    entry = ProcessEntry{};
    if (!owned_by_user(id)) return false;
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%u/comm", unsigned(id));
    if (!read_small_file(path, entry.name, sizeof entry.name)) return false;
    trim_line_end(entry.name);
    std::snprintf(path, sizeof path, "/proc/%u/exe", unsigned(id));
    const ssize_t n = readlink(path, entry.executable, sizeof entry.executable - 1);
    entry.executable[n > 0 ? n : 0] = '\0';
    entry.id = id;
    return true;
}

bool PosixPlatform::function_lookup(const char* name, FunctionLookup& lookup) {
    lookup = FunctionLookup{};
    const size_t length = std::strlen(name);
    if (length == 0 || length > kMaxSymbolName) return false;
    SymbolWalk walk{this, name, length, &lookup, LoaderWalk{nullptr, {}, {}, false}};
    const ssize_t n = readlink("/proc/self/exe", walk.loader.program, sizeof walk.loader.program - 1);
    walk.loader.program[n > 0 ? n : 0] = '\0';
    // The loader binds the game's calls to the first definition in its
    // search order, which for what it loaded at start is this list's order;
    // a library opened later comes after all of those. dlsym is not asked:
    // a hook of dlsym would answer for itself.
    dl_iterate_phdr(add_definer, &walk);
    lookup.reached = lookup.definers.empty() ? -1 : 0;
    return true;
}

std::FILE* PosixPlatform::open_process_program(uint32_t id, ProgramIdentity& identity) {
    if (!owned_by_user(id)) return nullptr;
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%u/exe", unsigned(id));
    // The link opens the file the process runs, renamed or deleted since.
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    identity.device = uint64_t(info.st_dev);
    identity.inode = uint64_t(info.st_ino);
    identity.size = uint64_t(info.st_size);
    identity.modified = int64_t(info.st_mtim.tv_sec) * 1000000000 + int64_t(info.st_mtim.tv_nsec);
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) close(fd);
    return file;
}

namespace {

// Whether a descriptor's link names this process's memory file: /proc/<id>/mem
// or /proc/<id>/task/<thread>/mem, the id this process's or one of its threads'.
bool names_our_memory(const char* link) {
    const size_t n = std::strlen(link);
    if (n < 5 || std::strcmp(link + n - 4, "/mem") != 0) return false;
    const char* proc = std::strstr(link, "/proc/");
    if (proc == nullptr) return false;
    const char* at = proc + 6;
    char* end = nullptr;
    const unsigned long first = std::strtoul(at, &end, 10);
    if (end == at) return false;
    if (std::strncmp(end, "/task/", 6) == 0) {
        at = end + 6;
        std::strtoul(at, &end, 10);
        if (end == at) return false;
    }
    if (std::strcmp(end, "/mem") != 0) return false;
    if (first == unsigned(getpid())) return true;
    char task[48];
    std::snprintf(task, sizeof task, "/proc/self/task/%lu", first);
    struct stat info {};
    return stat(task, &info) == 0;
}

}  // namespace

HolderCheck PosixPlatform::holds_memory_file(uint32_t id, int& next, size_t limit, size_t& read) {
    read = 0;
    if (next < 0 || !owned_by_user(id)) {
        next = -1;
        return HolderCheck::unreadable;
    }
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%u/fd", unsigned(id));
    // A process that made itself undumpable has its descriptors kept from us.
    DIR* folder = opendir(path);
    if (folder == nullptr) {
        next = -1;
        return HolderCheck::unreadable;
    }
    // Descriptors from next on, at most limit of them and the one after
    // (the kernel lists them lowest first).
    std::vector<int> numbers;
    while (dirent* entry = readdir(folder)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || number < next || number > INT32_MAX - 1) continue;
        numbers.push_back(int(number));
        if (numbers.size() > limit) break;
    }
    closedir(folder);
    std::sort(numbers.begin(), numbers.end());
    HolderCheck found = HolderCheck::no;
    next = -1;
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (read >= limit) {
            next = numbers[i];
            break;
        }
        char fd_path[64], link[kScanPathSize];
        std::snprintf(fd_path, sizeof fd_path, "/proc/%u/fd/%d", unsigned(id), numbers[i]);
        const ssize_t n = readlink(fd_path, link, sizeof link - 1);
        read += 1;
        if (n <= 0) continue;
        link[n] = '\0';
        if (names_our_memory(link)) {
            found = HolderCheck::yes;
            next = -1;
            break;
        }
    }
    return found;
}

bool PosixPlatform::drive_identifiers(std::vector<std::string>& identifiers) {
    identifiers.clear();
    std::FILE* mounts = std::fopen("/proc/self/mountinfo", "re");
    if (mounts == nullptr) return false;
    char line[2048];
    while (std::fgets(line, sizeof line, mounts) != nullptr) {
        unsigned major_number = 0, minor_number = 0;
        if (std::sscanf(line, "%*u %*u %u:%u", &major_number, &minor_number) != 2) continue;
        // After the optional fields: " - type source options".
        const char* tail = std::strstr(line, " - ");
        char type[64] = {}, source[256] = {};
        if (tail == nullptr || std::sscanf(tail + 3, "%63s %255s", type, source) != 2) continue;
        if (std::strncmp(source, "/dev/", 5) != 0) continue;
        const std::string id = std::string(type) + ":" + block_device_identifier(major_number, minor_number);
        if (std::find(identifiers.begin(), identifiers.end(), id) == identifiers.end()) identifiers.push_back(id);
    }
    std::fclose(mounts);
    return true;
}

bool PosixPlatform::system_library_folders(std::vector<std::string>& folders) {
    folders = {"/lib", "/lib32", "/lib64", "/libx32", "/usr/lib", "/usr/lib32", "/usr/lib64", "/usr/libx32"};
    return true;
}

bool PosixPlatform::list_folder(const char* path, std::vector<FolderEntry>& entries, size_t limit, bool& more) {
    entries.clear();
    more = false;
    DIR* folder = opendir(to_host_path(path).c_str());
    if (folder == nullptr) return false;
    while (dirent* entry = readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (entries.size() >= limit) {
            more = true;
            break;
        }
        FolderEntry item;
        copy_text(item.name, sizeof item.name, entry->d_name, std::strlen(entry->d_name));
        entries.push_back(item);
    }
    closedir(folder);
    return true;
}

}  // namespace kx
