#include "platform/win32/win32_platform.h"

#include <io.h>

#include <ctime>

#include "platform/win32/fault_guard.h"
#include "platform/win32/file_replace.h"
#include "platform/win32/real_path.h"
#include "platform/win32/windows_headers.h"

#include <ntsecapi.h>  // RtlGenRandom, after windows.h

namespace kx {

namespace {

// Every path the platform opens, creates, changes or removes is asked about
// first: a reserved name such as "com1.cfg" in any folder is a port, the
// console or the null device, and opening one can stall the game.
bool is_file_path(const char* path) { return path != nullptr && *path != '\0' && !is_device_path(path); }

}  // namespace

uint32_t Win32Platform::tick() { return GetTickCount(); }

int64_t Win32Platform::calendar_time() { return int64_t(std::time(nullptr)); }

LocalTime Win32Platform::local_time() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    LocalTime result;
    result.year = now.wYear;
    result.month = now.wMonth;
    result.day = now.wDay;
    result.hour = now.wHour;
    result.minute = now.wMinute;
    result.second = now.wSecond;
    result.weekday = now.wDayOfWeek;
    return result;
}

std::string Win32Platform::current_directory() {
    char buffer[MAX_PATH + 1];
    const DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
    if (length == 0 || length >= sizeof buffer) return {};
    return std::string(buffer, length);
}

bool Win32Platform::make_directory(const char* path) {
    if (!is_file_path(path)) return false;
    if (CreateDirectoryA(path, nullptr)) return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool Win32Platform::remove_file(const char* path) { return is_file_path(path) && DeleteFileA(path) != 0; }

bool Win32Platform::make_writable(const char* path) {
    if (!is_file_path(path)) return false;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
    return SetFileAttributesA(path, attributes & ~DWORD(FILE_ATTRIBUTE_READONLY)) != 0;
}

std::FILE* Win32Platform::open_file(const char* path, const char* mode) {
    if (!is_file_path(path) || mode == nullptr) return nullptr;
    return std::fopen(path, mode);
}

void Win32Platform::flush_to_disk(std::FILE* file) {
    if (file == nullptr || std::fflush(file) != 0) return;
    const intptr_t handle = _get_osfhandle(_fileno(file));
    if (handle != -1) FlushFileBuffers(reinterpret_cast<HANDLE>(handle));
}

bool Win32Platform::replace_file(const char* path, const void* data, size_t length) {
    return is_file_path(path) && win32_replace_file(path, data, length);
}

bool Win32Platform::directory_is_private(const char* path, std::string& reason) {
    if (is_file_path(path)) return win32_directory_is_private(path, reason);
    reason = "not a directory that can be read";
    return false;
}

bool Win32Platform::file_inside(const char* directory, const char* path) {
    return directory != nullptr && path != nullptr && real_file_inside(directory, path);
}

bool Win32Platform::final_file_name(const char* path, std::string& name) {
    name.clear();
    return path != nullptr && real_final_name(path, name);
}

bool Win32Platform::folder_within(const char* outer, const char* inner) {
    return outer != nullptr && inner != nullptr && real_folder_within(outer, inner);
}

void Win32Platform::player_home_folders(std::vector<std::string>& folders) {
    folders.clear();
    auto add = [&folders](std::string text) {
        while (text.size() > 3 && (text.back() == '\\' || text.back() == '/')) text.pop_back();
        if (text.size() < 3 || text[1] != ':') return;  // only a folder on a drive
        for (const std::string& known : folders) {
            if (lstrcmpiA(known.c_str(), text.c_str()) == 0) return;
        }
        folders.push_back(std::move(text));
    };
    char value[MAX_PATH + 1];
    const DWORD n = GetEnvironmentVariableA("USERPROFILE", value, sizeof value);
    if (n > 0 && n < sizeof value) {
        add(value);
    } else {
        char drive[8];
        char rest[MAX_PATH + 1];
        const DWORD d = GetEnvironmentVariableA("HOMEDRIVE", drive, sizeof drive);
        const DWORD r = GetEnvironmentVariableA("HOMEPATH", rest, sizeof rest);
        if (d > 0 && d < sizeof drive && r > 0 && r < sizeof rest) add(std::string(drive) + rest);
    }
    if (folders.empty()) return;
    char long_form[MAX_PATH + 1];
    const DWORD l = GetLongPathNameA(folders.front().c_str(), long_form, sizeof long_form);
    if (l > 0 && l < sizeof long_form) add(long_form);
}

bool Win32Platform::ends_in_separator(const char* text, size_t length) {
    if (text == nullptr || length == 0) return false;
    const char* end = text + length;
    const char* last = CharPrevExA(WORD(file_code_page()), text, end, 0);
    return last == end - 1 && *last == '\\';
}

uint32_t Win32Platform::process_id() { return GetCurrentProcessId(); }

bool Win32Platform::system_random(void* out, size_t length) {
    auto* bytes = static_cast<unsigned char*>(out);
    while (length > 0) {
        const ULONG part = length > 0x10000 ? 0x10000 : ULONG(length);
        if (!RtlGenRandom(bytes, part)) return false;
        bytes += part;
        length -= part;
    }
    return true;
}

MemoryInfo Win32Platform::memory_info() {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    MemoryInfo info;
    info.page_size = system.dwPageSize;
    info.lowest_address = reinterpret_cast<uintptr_t>(system.lpMinimumApplicationAddress);
    info.highest_address = reinterpret_cast<uintptr_t>(system.lpMaximumApplicationAddress);
    return info;
}

void* Win32Platform::load_library(const char* path) { return is_file_path(path) ? win32_load_full_path(path) : nullptr; }

void* Win32Platform::load_verified_library(const char* path, size_t limit, const LibraryCheck& accept) {
    return is_file_path(path) ? win32_load_verified_library(path, limit, accept) : nullptr;
}

void* Win32Platform::find_routine(void* library, const char* name) {
    if (library == nullptr || name == nullptr) return nullptr;
    const FARPROC routine = GetProcAddress(static_cast<HMODULE>(library), name);
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(routine));
}

void Win32Platform::free_library(void* library) {
    if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

GuardOutcome Win32Platform::guarded_call(void (*fn)(void*), void* context) {
    return win32_guarded_call(fn, context);
}

Platform& system_platform() {
    static Win32Platform platform;
    return platform;
}

}  // namespace kx
