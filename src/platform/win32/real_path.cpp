#include "platform/win32/real_path.h"

#include "platform/win32/windows_headers.h"
#include "util/file_name.h"

namespace kx {
namespace {

bool starts_with(const std::wstring& text, const wchar_t* prefix) {
    const size_t n = wcslen(prefix);
    return text.size() >= n && CompareStringOrdinal(text.c_str(), int(n), prefix, int(n), TRUE) == CSTR_EQUAL;
}

std::wstring full_path_of(const std::wstring& path) {
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return {};
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return {};
    full.resize(length);
    return full;
}

// "\\?\" passes the rest to the system unparsed: only a drive's path and a
// share's path name files there.
bool is_file_namespace(const std::wstring& rest) {
    const bool drive = rest.size() >= 3 && ((rest[0] | 0x20) >= L'a' && (rest[0] | 0x20) <= L'z') &&
                       rest[1] == L':' && rest[2] == L'\\';
    return drive || starts_with(rest, L"UNC\\");
}

// The last part of a path in UTF-8, where is_device_name knows the
// superscript digits whatever the code page.
std::string last_part_utf8(const std::wstring& path) {
    const size_t cut = path.find_last_of(L"\\/");
    const std::wstring part = cut == std::wstring::npos ? path : path.substr(cut + 1);
    if (part.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, part.c_str(), int(part.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string text(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, part.c_str(), int(part.size()), text.data(), n, nullptr, nullptr);
    return text;
}

bool is_device(const std::wstring& path) {
    const std::wstring full = path.empty() ? std::wstring() : full_path_of(path);
    if (full.empty() || starts_with(full, L"\\\\.\\")) return true;
    if (starts_with(full, L"\\\\?\\") && !is_file_namespace(full.substr(4))) return true;
    return is_device_name(last_part_utf8(full).c_str());
}

// The final path of what path names, links and junctions followed; empty
// when it cannot be opened. *directory tells what was found.
std::wstring final_path(const std::wstring& path, bool* directory) {
    // Backup semantics open directories too; no access right is needed to
    // ask for a name.
    const HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    std::wstring result;
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD needed = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (needed > 0 && GetFileInformationByHandle(handle, &info)) {
        result.assign(needed, L'\0');
        const DWORD n = GetFinalPathNameByHandleW(handle, result.data(), needed, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        result.resize(n > 0 && n < needed ? n : 0);
        *directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    CloseHandle(handle);
    return result;
}

// Whether target is base or lies below it, both final paths.
bool final_below(std::wstring base, const std::wstring& target, bool same) {
    if (base.back() == L'\\') base.pop_back();  // a drive's root ends in its separator
    // Windows file names compare without regard to case, character by
    // character: byte-wise folding would also fold second bytes of
    // double-byte characters.
    if (target.size() < base.size() ||
        CompareStringOrdinal(target.c_str(), int(base.size()), base.c_str(), int(base.size()), TRUE) != CSTR_EQUAL) {
        return false;
    }
    if (target.size() == base.size()) return same;
    return target[base.size()] == L'\\' && (same || target.size() > base.size() + 1);
}

}  // namespace

unsigned file_code_page() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

std::wstring wide_path(const char* path) {
    if (path == nullptr || *path == '\0') return {};
    const UINT page = file_code_page();
    const int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (n <= 1) return {};
    std::wstring wide(size_t(n), L'\0');
    if (MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, path, -1, wide.data(), n) != n) return {};
    wide.resize(size_t(n - 1));
    return wide;
}

bool is_device_path(const char* path) { return is_device(wide_path(path)); }

bool real_file_inside(const std::string& directory, const std::string& file) {
    const std::wstring wide_directory = wide_path(directory.c_str());
    const std::wstring wide_file = wide_path(file.c_str());
    // Opening a device to ask for its name would already reach it.
    if (is_device(wide_directory) || is_device(wide_file)) return false;
    bool base_is_directory = false;
    bool target_is_directory = true;
    std::wstring base = final_path(wide_directory, &base_is_directory);
    const std::wstring target = final_path(wide_file, &target_is_directory);
    if (base.empty() || target.empty() || !base_is_directory || target_is_directory) return false;
    return final_below(base, target, false);
}

bool real_final_name(const std::string& file, std::string& name) {
    name.clear();
    const std::wstring wide = wide_path(file.c_str());
    if (is_device(wide)) return false;
    bool directory = true;
    const std::wstring target = final_path(wide, &directory);
    if (target.empty() || directory) return false;
    name = last_part_utf8(target);
    return !name.empty();
}

bool real_folder_within(const std::string& outer, const std::string& inner) {
    const std::wstring wide_outer = wide_path(outer.c_str());
    const std::wstring wide_inner = wide_path(inner.c_str());
    if (is_device(wide_outer) || is_device(wide_inner)) return false;
    bool outer_is_directory = false;
    bool inner_is_directory = false;
    const std::wstring base = final_path(wide_outer, &outer_is_directory);
    const std::wstring target = final_path(wide_inner, &inner_is_directory);
    if (base.empty() || target.empty() || !outer_is_directory || !inner_is_directory) return false;
    return final_below(base, target, true);
}

}  // namespace kx
