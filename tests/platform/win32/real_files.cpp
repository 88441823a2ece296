#include "platform/win32/real_files.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/win32/windows_headers.h"

#include <aclapi.h>

namespace kx::test {
namespace {

std::mutex g_lock;
std::vector<std::string> g_paths;
std::vector<std::string> g_devices;

std::string utf8(const wchar_t* path) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string text(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path, -1, text.data(), n, nullptr, nullptr);
    text.resize(size_t(n - 1));
    return text;
}

// Records the call; true when it names a device, as Windows itself says.
bool refuse(const wchar_t* path) {
    if (path == nullptr) return false;
    wchar_t full[4096];
    const DWORD n = GetFullPathNameW(path, 4096, full, nullptr);
    const bool device = n >= 4 && n < 4096 && full[0] == L'\\' && full[1] == L'\\' &&
                        (full[2] == L'.' || full[2] == L'?') && full[3] == L'\\';
    const std::lock_guard<std::mutex> hold(g_lock);
    g_paths.push_back(utf8(path));
    if (device) g_devices.push_back(g_paths.back());
    return device;
}

bool refuse(const char* path) {
    if (path == nullptr) return false;
    wchar_t wide[4096];
    if (MultiByteToWideChar(AreFileApisANSI() ? CP_ACP : CP_OEMCP, 0, path, -1, wide, 4096) == 0) wide[0] = L'\0';
    return refuse(wide);
}

// One watched import: where its slot is and what was there.
struct Import {
    const char* dll;
    const char* name;
    void* replacement;
    void** original;
    void** slot = nullptr;
};

#define KX_REAL(fn) (*reinterpret_cast<decltype(&::fn)*>(&g_real_##fn))
#define KX_DECLARE(fn) void* g_real_##fn = nullptr;
KX_DECLARE(CreateFileA)
KX_DECLARE(CreateFileW)
KX_DECLARE(DeleteFileA)
KX_DECLARE(DeleteFileW)
KX_DECLARE(MoveFileExA)
KX_DECLARE(MoveFileExW)
KX_DECLARE(GetFileAttributesA)
KX_DECLARE(GetFileAttributesW)
KX_DECLARE(SetFileAttributesA)
KX_DECLARE(SetFileAttributesW)
KX_DECLARE(CreateDirectoryA)
KX_DECLARE(CreateDirectoryW)
KX_DECLARE(FindFirstFileA)
KX_DECLARE(LoadLibraryExA)
KX_DECLARE(GetNamedSecurityInfoA)
KX_DECLARE(fopen)
KX_DECLARE(_wfopen)
#undef KX_DECLARE

HANDLE WINAPI watch_CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD how,
                                DWORD flags, HANDLE pattern) {
    if (refuse(path)) return INVALID_HANDLE_VALUE;
    return KX_REAL(CreateFileA)(path, access, share, security, how, flags, pattern);
}
HANDLE WINAPI watch_CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD how,
                                DWORD flags, HANDLE pattern) {
    if (refuse(path)) return INVALID_HANDLE_VALUE;
    return KX_REAL(CreateFileW)(path, access, share, security, how, flags, pattern);
}
WINBOOL WINAPI watch_DeleteFileA(LPCSTR path) { return refuse(path) ? FALSE : KX_REAL(DeleteFileA)(path); }
WINBOOL WINAPI watch_DeleteFileW(LPCWSTR path) { return refuse(path) ? FALSE : KX_REAL(DeleteFileW)(path); }
WINBOOL WINAPI watch_MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
    const bool refused = refuse(from);
    return (refuse(to) || refused) ? FALSE : KX_REAL(MoveFileExA)(from, to, flags);
}
WINBOOL WINAPI watch_MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
    const bool refused = refuse(from);
    return (refuse(to) || refused) ? FALSE : KX_REAL(MoveFileExW)(from, to, flags);
}
DWORD WINAPI watch_GetFileAttributesA(LPCSTR path) {
    return refuse(path) ? INVALID_FILE_ATTRIBUTES : KX_REAL(GetFileAttributesA)(path);
}
DWORD WINAPI watch_GetFileAttributesW(LPCWSTR path) {
    return refuse(path) ? INVALID_FILE_ATTRIBUTES : KX_REAL(GetFileAttributesW)(path);
}
WINBOOL WINAPI watch_SetFileAttributesA(LPCSTR path, DWORD value) {
    return refuse(path) ? FALSE : KX_REAL(SetFileAttributesA)(path, value);
}
WINBOOL WINAPI watch_SetFileAttributesW(LPCWSTR path, DWORD value) {
    return refuse(path) ? FALSE : KX_REAL(SetFileAttributesW)(path, value);
}
WINBOOL WINAPI watch_CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
    return refuse(path) ? FALSE : KX_REAL(CreateDirectoryA)(path, security);
}
WINBOOL WINAPI watch_CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
    return refuse(path) ? FALSE : KX_REAL(CreateDirectoryW)(path, security);
}
HANDLE WINAPI watch_FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA found) {
    return refuse(pattern) ? INVALID_HANDLE_VALUE : KX_REAL(FindFirstFileA)(pattern, found);
}
HMODULE WINAPI watch_LoadLibraryExA(LPCSTR path, HANDLE file, DWORD flags) {
    return refuse(path) ? nullptr : KX_REAL(LoadLibraryExA)(path, file, flags);
}
DWORD WINAPI watch_GetNamedSecurityInfoA(LPCSTR path, SE_OBJECT_TYPE type, SECURITY_INFORMATION wanted, PSID* owner,
                                         PSID* group, PACL* access, PACL* audit, PSECURITY_DESCRIPTOR* descriptor) {
    if (refuse(path)) return ERROR_ACCESS_DENIED;
    return KX_REAL(GetNamedSecurityInfoA)(path, type, wanted, owner, group, access, audit, descriptor);
}
FILE* __cdecl watch_fopen(const char* path, const char* mode) {
    return refuse(path) ? nullptr : KX_REAL(fopen)(path, mode);
}
FILE* __cdecl watch__wfopen(const wchar_t* path, const wchar_t* mode) {
    return refuse(path) ? nullptr : KX_REAL(_wfopen)(path, mode);
}
#undef KX_REAL

#define KX_IMPORT(dll, fn) {dll, #fn, reinterpret_cast<void*>(&watch_##fn), &g_real_##fn}
Import g_imports[] = {
    KX_IMPORT("kernel32.dll", CreateFileA),        KX_IMPORT("kernel32.dll", CreateFileW),
    KX_IMPORT("kernel32.dll", DeleteFileA),        KX_IMPORT("kernel32.dll", DeleteFileW),
    KX_IMPORT("kernel32.dll", MoveFileExA),        KX_IMPORT("kernel32.dll", MoveFileExW),
    KX_IMPORT("kernel32.dll", GetFileAttributesA), KX_IMPORT("kernel32.dll", GetFileAttributesW),
    KX_IMPORT("kernel32.dll", SetFileAttributesA), KX_IMPORT("kernel32.dll", SetFileAttributesW),
    KX_IMPORT("kernel32.dll", CreateDirectoryA),   KX_IMPORT("kernel32.dll", CreateDirectoryW),
    KX_IMPORT("kernel32.dll", FindFirstFileA),     KX_IMPORT("kernel32.dll", LoadLibraryExA),
    KX_IMPORT("advapi32.dll", GetNamedSecurityInfoA), KX_IMPORT("msvcrt.dll", fopen),
    KX_IMPORT("msvcrt.dll", _wfopen),
};
#undef KX_IMPORT

// The import address slot of dll!name in the loaded image at base.
void** import_slot(uint8_t* base, const char* dll, const char* name) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& table = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (table.VirtualAddress == 0) return nullptr;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + table.VirtualAddress); d->Name != 0; ++d) {
        if (_stricmp(reinterpret_cast<const char*>(base + d->Name), dll) != 0 || d->OriginalFirstThunk == 0) continue;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* entry = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(entry->Name), name) == 0) {
                return reinterpret_cast<void**>(&slots->u1.Function);
            }
        }
    }
    return nullptr;
}

void put(void** slot, void* value) {
    DWORD previous = 0;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &previous);
    *slot = value;
    VirtualProtect(slot, sizeof *slot, previous, &previous);
}

}  // namespace

OpenWatch::OpenWatch(void* module) : module_(module != nullptr ? module : GetModuleHandleA(nullptr)) {
    {
        const std::lock_guard<std::mutex> hold(g_lock);
        g_paths.clear();
        g_devices.clear();
    }
    for (Import& import : g_imports) {
        import.slot = import_slot(static_cast<uint8_t*>(module_), import.dll, import.name);
        if (import.slot == nullptr) continue;
        *import.original = *import.slot;
        put(import.slot, import.replacement);
        ++watched_;
    }
}

OpenWatch::~OpenWatch() {
    for (Import& import : g_imports) {
        if (import.slot != nullptr) put(import.slot, *import.original);
        import.slot = nullptr;
    }
}

std::vector<std::string> OpenWatch::paths() const {
    const std::lock_guard<std::mutex> hold(g_lock);
    return g_paths;
}

std::vector<std::string> OpenWatch::devices() const {
    const std::lock_guard<std::mutex> hold(g_lock);
    return g_devices;
}

std::string RealFilesTest::root_folder() {
    char temp[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof temp, temp);
    return std::string(temp, n < sizeof temp ? n : 0) + "kxreal." + std::to_string(GetCurrentProcessId());
}

RealFilesTest::RealFilesTest(const std::string& start, const std::string& home)
    : KeyedTest(std::make_unique<RealFilesPlatform>(root_folder() + "\\" + start)),
      start_folder(root + "\\" + start),
      home_folder(root + "\\" + home) {
    std::snprintf(host.rec().home_dir, sizeof host.rec().home_dir, "%s", home_folder.c_str());
    host.game_folder = start_folder;
}

void RealFilesTest::SetUp() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(start_folder.c_str(), nullptr)) << start_folder;
    KeyedTest::SetUp();
    ASSERT_EQ(std::string(m().game_folder), start_folder);
}

void RealFilesTest::TearDown() {
    KeyedTest::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

void RealFilesTest::make_folder(const std::string& relative) {
    const std::string path = root + "\\" + relative;
    ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << path;
}

void RealFilesTest::make_file(const std::string& relative, const std::string& bytes) {
    const std::string path = root + "\\" + relative;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

std::optional<peer::FilePieceAnswer> RealFilesTest::piece(const std::string& path) {
    std::vector<peer::Bytes> got = ask(peer::file_piece_query(path, 0, 64));
    std::erase_if(got, [](const peer::Bytes& b) { return peer::parse_cvar_list_request(b).has_value(); });
    return peer::parse_file_piece_answer(only(got));
}

}  // namespace kx::test
