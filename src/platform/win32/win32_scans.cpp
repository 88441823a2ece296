// What the protection scans read on Windows: the module snapshot and the
// image mappings that it does not list, VirtualQuery and ReadProcessMemory
// on this process, the debugger checks, the user's own processes from the
// process snapshot, the volume serials of the fixed drives. Nothing here
// writes anything or opens another process for more than a query.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/win32/real_path.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/windows_headers.h"

#include <psapi.h>
#include <tlhelp32.h>

namespace kx {

namespace {

constexpr size_t kMaxUnlistedImages = 64;

void copy_text(char* out, size_t size, const char* text) {
    if (size == 0) return;
    const size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// The user this process runs as, as a SID copied into buffer.
bool token_user(HANDLE process, std::vector<uint8_t>& buffer) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    bool ok = false;
    if (size > 0) {
        buffer.resize(size);
        ok = GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0;
    }
    CloseHandle(token);
    return ok;
}

bool same_user(DWORD id, const std::vector<uint8_t>& own) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr) return false;  // another user's, or protected
    std::vector<uint8_t> theirs;
    const bool ok = token_user(process, theirs) &&
                    EqualSid(reinterpret_cast<const TOKEN_USER*>(theirs.data())->User.Sid,
                             reinterpret_cast<const TOKEN_USER*>(own.data())->User.Sid);
    CloseHandle(process);
    return ok;
}

}  // namespace

uint64_t Win32Platform::microseconds() {
    LARGE_INTEGER frequency{}, now{};
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart == 0 || !QueryPerformanceCounter(&now)) {
        return uint64_t(GetTickCount()) * 1000u;
    }
    return uint64_t(now.QuadPart / frequency.QuadPart) * 1000000u +
           uint64_t(now.QuadPart % frequency.QuadPart) * 1000000u / uint64_t(frequency.QuadPart);
}

namespace {

// Queries between looks at the clock in a list read in parts.
constexpr int kQueriesPerLook = 16;

uintptr_t lowest_address() {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    return reinterpret_cast<uintptr_t>(system.lpMinimumApplicationAddress);
}

uintptr_t highest_address() {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    return reinterpret_cast<uintptr_t>(system.lpMaximumApplicationAddress);
}

// The region at at, and at moved past it; false at the end of the space.
bool query_next(uintptr_t& at, uintptr_t end, MEMORY_BASIC_INFORMATION& info) {
    if (at >= end || VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info) != sizeof info) return false;
    const uintptr_t next = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    if (next <= at) return false;
    at = next;
    return true;
}

void add_region(const MEMORY_BASIC_INFORMATION& info, std::vector<MemoryRegion>& regions) {
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return;
    const DWORD p = info.Protect & 0xFF;
    MemoryRegion region;
    region.start = reinterpret_cast<uintptr_t>(info.BaseAddress);
    region.size = info.RegionSize;
    region.executable = p == PAGE_EXECUTE || p == PAGE_EXECUTE_READ || p == PAGE_EXECUTE_READWRITE ||
                        p == PAGE_EXECUTE_WRITECOPY;
    region.readable = p != PAGE_EXECUTE;
    region.writable = p == PAGE_READWRITE || p == PAGE_WRITECOPY || p == PAGE_EXECUTE_READWRITE ||
                      p == PAGE_EXECUTE_WRITECOPY;
    region.anonymous = info.Type == MEM_PRIVATE;
    region.image = info.Type == MEM_IMAGE;
    regions.push_back(region);
}

// Images mapped without the loader: executable image memory that no listed
// module holds (ranges: the listed ones, by base).
void add_unlisted_image(const MEMORY_BASIC_INFORMATION& info, const std::vector<std::pair<uintptr_t, uintptr_t>>& ranges,
                        size_t listed, std::vector<LoadedModule>& modules) {
    if (info.Type != MEM_IMAGE || info.State != MEM_COMMIT) return;
    const auto base = reinterpret_cast<uintptr_t>(info.AllocationBase);
    const uintptr_t next = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    auto after = std::upper_bound(ranges.begin(), ranges.end(), base,
                                  [](uintptr_t at, const std::pair<uintptr_t, uintptr_t>& r) { return at < r.first; });
    if (after != ranges.begin() && base - (after - 1)->first < (after - 1)->second) return;
    if (modules.size() > listed && modules.back().base == base) {
        modules.back().mapped_size = next - base;
    } else if (modules.size() < listed + kMaxUnlistedImages) {
        LoadedModule module;
        if (K32GetMappedFileNameA(GetCurrentProcess(), info.AllocationBase, module.path, sizeof module.path) == 0) {
            copy_text(module.path, sizeof module.path, "?");
        }
        module.base = base;
        module.mapped_size = next - base;
        modules.push_back(module);
    }
}

}  // namespace

Win32Platform::~Win32Platform() {
    if (module_snapshot_ != nullptr) CloseHandle(module_snapshot_);
}

bool Win32Platform::loaded_modules(std::vector<LoadedModule>& modules) {
    return loaded_modules_part(modules, true, UINT64_MAX) == ListingPart::done;
}

ListingPart Win32Platform::loaded_modules_part(std::vector<LoadedModule>& modules, bool fresh, uint64_t deadline) {
    if (fresh || (module_snapshot_ == nullptr && !module_walking_)) {
        if (module_snapshot_ != nullptr) CloseHandle(module_snapshot_);
        module_snapshot_ = nullptr;
        module_walking_ = false;
        modules.clear();
        const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
        if (snapshot == INVALID_HANDLE_VALUE) return ListingPart::failed;
        module_snapshot_ = snapshot;
        module_first_ = true;
    }
    int looked = 0;
    const auto late = [&] { return ++looked % kQueriesPerLook == 0 && microseconds() >= deadline; };
    if (module_snapshot_ != nullptr) {
        MODULEENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (;;) {
            const BOOL more = module_first_ ? Module32First(module_snapshot_, &entry) : Module32Next(module_snapshot_, &entry);
            module_first_ = false;
            if (!more) break;
            LoadedModule module;
            copy_text(module.path, sizeof module.path, entry.szExePath);
            module.base = reinterpret_cast<uintptr_t>(entry.modBaseAddr);
            module.mapped_size = entry.modBaseSize;
            module.listed_by_loader = true;
            modules.push_back(module);
            if (late()) return ListingPart::more;
        }
        CloseHandle(module_snapshot_);
        module_snapshot_ = nullptr;
        module_listed_ = modules.size();
        module_ranges_.clear();
        for (const LoadedModule& module : modules) module_ranges_.emplace_back(module.base, module.mapped_size);
        std::sort(module_ranges_.begin(), module_ranges_.end());
        module_at_ = lowest_address();
        module_walking_ = true;
    }
    const uintptr_t end = highest_address();
    MEMORY_BASIC_INFORMATION info{};
    while (query_next(module_at_, end, info)) {
        add_unlisted_image(info, module_ranges_, module_listed_, modules);
        if (late()) return ListingPart::more;
    }
    module_walking_ = false;
    return ListingPart::done;
}

bool Win32Platform::memory_regions(std::vector<MemoryRegion>& regions) {
    regions.clear();
    uintptr_t at = lowest_address();
    const uintptr_t end = highest_address();
    MEMORY_BASIC_INFORMATION info{};
    while (query_next(at, end, info)) add_region(info, regions);
    return true;
}

ListingPart Win32Platform::memory_regions_part(std::vector<MemoryRegion>& regions, bool fresh, uint64_t deadline) {
    if (fresh || !region_walking_) {
        regions.clear();
        region_at_ = lowest_address();
        region_walking_ = true;
    }
    const uintptr_t end = highest_address();
    MEMORY_BASIC_INFORMATION info{};
    int looked = 0;
    while (query_next(region_at_, end, info)) {
        add_region(info, regions);
        if (++looked % kQueriesPerLook == 0 && microseconds() >= deadline) return ListingPart::more;
    }
    region_walking_ = false;
    return ListingPart::done;
}

size_t Win32Platform::read_memory(uintptr_t address, void* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    SIZE_T got = 0;
    if (ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(address), buffer, size, &got)) {
        return size_t(got);
    }
    // A partial copy says nothing about where it stopped: go page by page.
    size_t done = 0;
    const size_t page = 4096;
    while (done < size) {
        const size_t n = std::min(size - done, page - (address + done) % page);
        got = 0;
        if (!ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(address + done),
                               static_cast<char*>(buffer) + done, n, &got) ||
            got != n) {
            break;
        }
        done += n;
    }
    return done;
}

TracerState Win32Platform::tracer() {
    TracerState state;
    state.known = true;
    BOOL remote = FALSE;
    CheckRemoteDebuggerPresent(GetCurrentProcess(), &remote);
    state.attached = IsDebuggerPresent() != 0 || remote != FALSE;
    return state;
}

bool Win32Platform::user_processes(std::vector<uint32_t>& ids) {
    ids.clear();
    snapshot_.clear();
    std::vector<uint8_t> own;
    if (!token_user(GetCurrentProcess(), own)) return false;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ProcessID == 0 || entry.th32ProcessID == self || !same_user(entry.th32ProcessID, own)) continue;
        ProcessEntry process;
        process.id = entry.th32ProcessID;
        copy_text(process.name, sizeof process.name, entry.szExeFile);
        snapshot_.push_back(process);
        ids.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    std::sort(ids.begin(), ids.end());
    return true;
}

bool Win32Platform::process_entry(uint32_t id, ProcessEntry& entry) {
    entry = ProcessEntry{};
    const auto found = std::find_if(snapshot_.begin(), snapshot_.end(), [id](const ProcessEntry& p) { return p.id == id; });
    if (found == snapshot_.end()) return false;
    entry = *found;
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr) return false;  // gone since the snapshot
    DWORD size = sizeof entry.executable;
    if (!QueryFullProcessImageNameA(process, 0, entry.executable, &size)) entry.executable[0] = '\0';
    CloseHandle(process);
    return true;
}

bool Win32Platform::drive_identifiers(std::vector<std::string>& identifiers) {
    identifiers.clear();
    const DWORD drives = GetLogicalDrives();
    for (int letter = 0; letter < 26; ++letter) {
        if ((drives & (1u << letter)) == 0) continue;
        char root[4] = {char('A' + letter), ':', '\\', '\0'};
        if (GetDriveTypeA(root) != DRIVE_FIXED) continue;
        DWORD serial = 0;
        if (!GetVolumeInformationA(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) continue;
        char id[16];
        std::snprintf(id, sizeof id, "%c:%08lX", root[0], static_cast<unsigned long>(serial));
        identifiers.push_back(id);
    }
    return true;
}

bool Win32Platform::system_library_folders(std::vector<std::string>& folders) {
    folders.clear();
    char path[MAX_PATH + 1];
    UINT n = GetWindowsDirectoryA(path, sizeof path);
    if (n > 0 && n < sizeof path) folders.emplace_back(path, n);
    n = GetSystemDirectoryA(path, sizeof path);
    if (n > 0 && n < sizeof path) folders.emplace_back(path, n);
    return !folders.empty();
}

bool Win32Platform::list_folder(const char* path, std::vector<FolderEntry>& entries, size_t limit, bool& more) {
    entries.clear();
    more = false;
    if (path == nullptr || is_device_path(path)) return false;
    char pattern[MAX_PATH + 3];
    std::snprintf(pattern, sizeof pattern, "%s\\*", path);
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    do {
        if (std::strcmp(found.cFileName, ".") == 0 || std::strcmp(found.cFileName, "..") == 0) continue;
        if (entries.size() >= limit) {
            more = true;
            break;
        }
        FolderEntry entry;
        copy_text(entry.name, sizeof entry.name, found.cFileName);
        entries.push_back(entry);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return true;
}

}  // namespace kx
