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

int add_loader_entry(dl_phdr_info* info, size_t, void* context) {
    auto* walk = static_cast<LoaderWalk*>(context);
    const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    const bool program = walk->modules->empty() && name[0] == '\0';
    if (program) {
        read_needed(info, walk->needed);
        // Without the program's own list nothing tells a preload apart.
        walk->dependencies_reached = walk->needed.empty();
    }
    // The program itself comes first with no name; the kernel's vDSO has
    // a name but no file.
    if (name[0] == '\0') name = walk->program;
    if (name[0] != '/') return 0;
    // The loader lists what it preloaded right after the program, then
    // the program's dependencies in their order.
    bool preloaded = false;
    if (!program && !walk->dependencies_reached) {
        const char* file = last_part(name);
        for (const std::string& dependency : walk->needed) {
            if (dependency == file) walk->dependencies_reached = true;
        }
        preloaded = !walk->dependencies_reached;
    }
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
