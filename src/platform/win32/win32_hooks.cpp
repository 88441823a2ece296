// What the interposed-function scan (23) and the process scan's digests
// (21) read on Windows. A function exported by a DLL is reached elsewhere
// when an import address table of the game's own modules (the program and
// the modules outside the system's folders), GetProcAddress, or a jump in
// the function's first bytes leads outside the exporting DLL. Every read of
// a module's headers and tables goes through the fault-free copy: a module
// may have made them say anything. Nothing here writes or patches.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>

#include "platform/win32/win32_platform.h"
#include "platform/win32/windows_headers.h"

#include <psapi.h>

namespace kx {

namespace {

constexpr DWORD kMaxModules = 2048;
constexpr DWORD kMaxExportNames = 1u << 16;
constexpr int kMaxImportDescriptors = 512;
constexpr int kMaxThunks = 8192;
constexpr size_t kMaxName = 63;

template <typename T>
bool fetch(Win32Platform& platform, uintptr_t at, T& out) {
    return at != 0 && platform.read_memory(at, &out, sizeof out) == sizeof out;
}

// A name at at equal to name (length bytes and its end).
bool name_at(Win32Platform& platform, uintptr_t at, const char* name, size_t length) {
    char text[kMaxName + 2];
    return platform.read_memory(at, text, length + 1) == length + 1 && std::memcmp(text, name, length) == 0 &&
           text[length] == '\0';
}

struct Image {
    HMODULE handle = nullptr;
    uintptr_t base = 0;
    uintptr_t size = 0;
    char path[kScanPathSize] = {};
    bool system = false;
};

bool data_directory(Win32Platform& platform, uintptr_t base, int index, IMAGE_DATA_DIRECTORY& directory) {
    IMAGE_DOS_HEADER dos{};
    if (!fetch(platform, base, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0) return false;
    IMAGE_NT_HEADERS nt{};
    if (!fetch(platform, base + uintptr_t(dos.e_lfanew), nt) || nt.Signature != IMAGE_NT_SIGNATURE ||
        nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR_MAGIC ||
        nt.OptionalHeader.NumberOfRvaAndSizes <= DWORD(index)) {
        return false;
    }
    directory = nt.OptionalHeader.DataDirectory[index];
    return directory.VirtualAddress != 0 && directory.Size != 0;
}

// The address the export table gives for name (0 for none or a forwarder).
uintptr_t exported(Win32Platform& platform, const Image& image, const char* name, size_t length) {
    IMAGE_DATA_DIRECTORY directory{};
    if (!data_directory(platform, image.base, IMAGE_DIRECTORY_ENTRY_EXPORT, directory)) return 0;
    IMAGE_EXPORT_DIRECTORY exports{};
    if (!fetch(platform, image.base + directory.VirtualAddress, exports)) return 0;
    const DWORD count = std::min(exports.NumberOfNames, kMaxExportNames);
    // The names are sorted: a binary search.
    DWORD low = 0, high = count;
    while (low < high) {
        const DWORD middle = low + (high - low) / 2;
        DWORD name_rva = 0;
        if (!fetch(platform, image.base + exports.AddressOfNames + uintptr_t(middle) * 4, name_rva)) return 0;
        char text[kMaxName + 2] = {};
        const size_t got = platform.read_memory(image.base + name_rva, text, sizeof text - 1);
        if (got == 0) return 0;
        const int order = std::strncmp(text, name, length + 1);
        if (order == 0) {
            WORD ordinal = 0;
            DWORD function = 0;
            if (!fetch(platform, image.base + exports.AddressOfNameOrdinals + uintptr_t(middle) * 2, ordinal) ||
                ordinal >= exports.NumberOfFunctions ||
                !fetch(platform, image.base + exports.AddressOfFunctions + uintptr_t(ordinal) * 4, function)) {
                return 0;
            }
            // A forwarder names another DLL's export: that one defines it.
            if (function >= directory.VirtualAddress && function < directory.VirtualAddress + directory.Size) return 0;
            return function != 0 ? image.base + function : 0;
        }
        if (order < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return 0;
}

// What the image's import address table holds for name imported from one
// of the DLLs named (file names: the system's, since kernel32 may forward
// what the game imports from it to kernelbase); 0 when it does not import it.
uintptr_t imported(Win32Platform& platform, const Image& image, const std::vector<std::string>& dlls, const char* name,
                   size_t length) {
    IMAGE_DATA_DIRECTORY directory{};
    if (!data_directory(platform, image.base, IMAGE_DIRECTORY_ENTRY_IMPORT, directory)) return 0;
    for (int d = 0; d < kMaxImportDescriptors; ++d) {
        IMAGE_IMPORT_DESCRIPTOR descriptor{};
        if (!fetch(platform, image.base + directory.VirtualAddress + uintptr_t(d) * sizeof descriptor, descriptor) ||
            descriptor.Name == 0) {
            return 0;
        }
        char text[kScanNameSize] = {};
        platform.read_memory(image.base + descriptor.Name, text, sizeof text - 1);
        if (std::none_of(dlls.begin(), dlls.end(), [&](const std::string& dll) { return _stricmp(text, dll.c_str()) == 0; })) {
            continue;
        }
        const DWORD names = descriptor.OriginalFirstThunk != 0 ? descriptor.OriginalFirstThunk : descriptor.FirstThunk;
        for (int t = 0; t < kMaxThunks; ++t) {
            IMAGE_THUNK_DATA thunk{};
            if (!fetch(platform, image.base + names + uintptr_t(t) * sizeof thunk, thunk) || thunk.u1.AddressOfData == 0) {
                break;
            }
            if (IMAGE_SNAP_BY_ORDINAL(thunk.u1.Ordinal)) continue;
            // IMAGE_IMPORT_BY_NAME: a hint, then the name.
            if (!name_at(platform, image.base + uintptr_t(thunk.u1.AddressOfData) + 2, name, length)) continue;
            IMAGE_THUNK_DATA bound{};
            if (!fetch(platform, image.base + descriptor.FirstThunk + uintptr_t(t) * sizeof bound, bound)) return 0;
            return uintptr_t(bound.u1.Function);
        }
    }
    return 0;
}

// Where the first instruction at address jumps, 0 when it is no jump.
uintptr_t jump_target(Win32Platform& platform, uintptr_t address) {
    uint8_t code[16] = {};
    if (platform.read_memory(address, code, sizeof code) != sizeof code) return 0;
    int32_t relative = 0;
    if (code[0] == 0xE9) {  // jmp rel32
        std::memcpy(&relative, code + 1, 4);
        return address + 5 + uintptr_t(intptr_t(relative));
    }
    if (code[0] == 0xFF && code[1] == 0x25) {  // jmp [rip+disp32] (x64) or jmp [disp32] (x86)
        std::memcpy(&relative, code + 2, 4);
#ifdef _WIN64
        const uintptr_t slot = address + 6 + uintptr_t(intptr_t(relative));
#else
        const uintptr_t slot = uintptr_t(uint32_t(relative));
#endif
        uintptr_t target = 0;
        return fetch(platform, slot, target) ? target : 0;
    }
#ifdef _WIN64
    if (code[0] == 0x48 && code[1] == 0xB8 && code[10] == 0xFF && code[11] == 0xE0) {  // mov rax, imm64; jmp rax
        uintptr_t target = 0;
        std::memcpy(&target, code + 2, 8);
        return target;
    }
#else
    if (code[0] == 0x68 && code[5] == 0xC3) {  // push imm32; ret
        uint32_t target = 0;
        std::memcpy(&target, code + 1, 4);
        return target;
    }
#endif
    return 0;
}

const Image* image_at(const std::vector<Image>& images, uintptr_t address) {
    for (const Image& image : images) {
        if (address >= image.base && address - image.base < image.size) return &image;
    }
    return nullptr;
}

bool below_folder(const char* path, const std::string& folder) {
    const size_t n = folder.size();
    return n > 0 && _strnicmp(path, folder.c_str(), n) == 0 && (path[n] == '\\' || path[n] == '/');
}

void add_definer(FunctionLookup& lookup, const Image* image, bool program) {
    FunctionDefinition definition;
    // Code that no image holds (a hook's trampoline in private memory).
    std::snprintf(definition.path, sizeof definition.path, "%s", image != nullptr ? image->path : "-");
    definition.program = program;
    lookup.definers.push_back(definition);
}

}  // namespace

bool Win32Platform::function_lookup(const char* name, FunctionLookup& lookup) {
    lookup = FunctionLookup{};
    const size_t length = std::strlen(name);
    if (length == 0 || length > kMaxName) return false;
    std::vector<std::string> system;
    system_library_folders(system);
    HMODULE handles[kMaxModules];
    DWORD needed = 0;
    if (!K32EnumProcessModules(GetCurrentProcess(), handles, sizeof handles, &needed)) return false;
    const DWORD count = std::min<DWORD>(needed / sizeof(HMODULE), kMaxModules);
    std::vector<Image> images;
    for (DWORD i = 0; i < count; ++i) {
        MODULEINFO info{};
        if (!K32GetModuleInformation(GetCurrentProcess(), handles[i], &info, sizeof info)) continue;
        Image image;
        image.handle = handles[i];
        image.base = reinterpret_cast<uintptr_t>(info.lpBaseOfDll);
        image.size = info.SizeOfImage;
        if (GetModuleFileNameA(handles[i], image.path, sizeof image.path) == 0) continue;
        image.system = std::any_of(system.begin(), system.end(), [&](const std::string& f) { return below_folder(image.path, f); });
        images.push_back(image);
    }
    if (images.empty()) return false;
    // The system DLLs that export it, in load order; the game's modules
    // that export it too come before them (they define it for themselves).
    const Image* exporter = nullptr;
    uintptr_t address = 0;
    for (const Image& image : images) {
        const uintptr_t at = exported(*this, image, name, length);
        if (at == 0) continue;
        add_definer(lookup, &image, &image == &images.front());
        if (image.system && exporter == nullptr) {
            exporter = &image;
            address = at;
        }
    }
    if (lookup.definers.empty()) return true;
    if (exporter == nullptr) {
        // No system DLL exports it: the game's own, reached where it is.
        lookup.reached = 0;
        return true;
    }
    std::vector<std::string> system_names;
    for (const Image& image : images) {
        if (!image.system) continue;
        const char* slash = std::strrchr(image.path, '\\');
        system_names.emplace_back(slash != nullptr ? slash + 1 : image.path);
    }
    // Where the game's calls go: its import tables, then GetProcAddress,
    // then the function's first instruction.
    uintptr_t reached = 0;
    for (const Image& image : images) {
        if (image.system) continue;
        const uintptr_t slot = imported(*this, image, system_names, name, length);
        if (slot != 0 && image_at(images, slot) != exporter) {
            reached = slot;
            break;
        }
    }
    if (reached == 0) {
        const auto asked = reinterpret_cast<uintptr_t>(GetProcAddress(exporter->handle, name));
        if (asked != 0 && image_at(images, asked) != exporter) reached = asked;
    }
    if (reached == 0) {
        const uintptr_t target = jump_target(*this, address);
        if (target != 0 && image_at(images, target) != exporter) reached = target;
    }
    if (reached == 0) {
        for (size_t i = 0; i < lookup.definers.size(); ++i) {
            if (std::strcmp(lookup.definers[i].path, exporter->path) == 0) lookup.reached = int(i);
        }
        return true;
    }
    const Image* holder = image_at(images, reached);
    FunctionLookup hooked;
    add_definer(hooked, holder, holder == &images.front());
    for (const FunctionDefinition& d : lookup.definers) hooked.definers.push_back(d);
    hooked.reached = 0;
    lookup = std::move(hooked);
    return true;
}

std::FILE* Win32Platform::open_process_program(uint32_t id, ProgramIdentity& identity) {
    // Only the user's own processes, as the snapshot listed them.
    if (std::none_of(snapshot_.begin(), snapshot_.end(), [id](const ProcessEntry& p) { return p.id == id; })) {
        return nullptr;
    }
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr) return nullptr;
    wchar_t path[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    const BOOL named = QueryFullProcessImageNameW(process, 0, path, &size);
    CloseHandle(process);
    if (!named) return nullptr;
    const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) {
        CloseHandle(file);
        return nullptr;
    }
    identity.device = info.dwVolumeSerialNumber;
    identity.inode = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    identity.modified = int64_t((uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "rb");
    if (stream == nullptr) _close(fd);
    return stream;
}

}  // namespace kx
