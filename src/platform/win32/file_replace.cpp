#include "platform/win32/file_replace.h"

#include <atomic>
#include <memory>
#include <vector>

#include "platform/win32/real_path.h"
#include "platform/win32/windows_headers.h"

#include <aclapi.h>

namespace kx {

namespace {

constexpr size_t kKeptNameLength = 200;
constexpr int kNameAttempts = 64;
constexpr DWORD kWritePiece = 1u << 20;

std::atomic<unsigned> temporary_counter{0};

std::string full_path_of(const std::string& path) {
    char full[MAX_PATH + 1];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full) return {};
    return std::string(full, length);
}

bool write_all(HANDLE file, const void* data, size_t length) {
    const char* at = static_cast<const char*>(data);
    while (length > 0) {
        const DWORD piece = length > kWritePiece ? kWritePiece : DWORD(length);
        DWORD written = 0;
        if (!WriteFile(file, at, piece, &written, nullptr) || written == 0) return false;
        at += written;
        length -= written;
    }
    return true;
}

struct LocalFreeDeleter {
    void operator()(void* p) const { LocalFree(p); }
};

// The process's user, as a SID in a buffer the caller keeps.
bool process_user(std::vector<uint8_t>& buffer) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    bool ok = size > 0;
    if (ok) {
        buffer.resize(size);
        ok = GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0;
    }
    CloseHandle(token);
    return ok;
}

// Accounts every user trusts with his files: the system and the
// Administrators group can take any file anyway.
bool is_system_account(PSID sid) {
    return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// Rights that let an account change what the folder holds or who may.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                     FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                     GENERIC_ALL;

}  // namespace

bool win32_replace_file(const std::string& path, const void* data, size_t length) {
    // In UTF-16 the folder is split off by character: in a double-byte code
    // page the second byte of a character may be 0x5C.
    const std::wstring target = wide_path(path.c_str());
    if (target.empty() || target.back() == L'\\' || target.back() == L'/' || (data == nullptr && length > 0)) {
        return false;
    }
    const size_t cut = target.find_last_of(L"\\/");
    const std::wstring folder = cut == std::wstring::npos ? std::wstring() : target.substr(0, cut + 1);
    const std::wstring name = cut == std::wstring::npos ? target : target.substr(cut + 1);
    size_t kept = name.size() < kKeptNameLength ? name.size() : kKeptNameLength;
    if (kept < name.size() && IS_HIGH_SURROGATE(name[kept - 1])) --kept;  // never half a character
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    // Windows refuses to replace a read-only file; Wine run by root would not.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) return false;

    std::wstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < kNameAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = folder + L"." + name.substr(0, kept) + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
                    std::to_wstring(temporary_counter++) + L".tmp";
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    if (file == INVALID_HANDLE_VALUE) return false;

    bool ok = write_all(file, data, length);
    ok = ok && FlushFileBuffers(file) != 0;
    ok = CloseHandle(file) != 0 && ok;
    ok = ok && MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) DeleteFileW(temporary.c_str());
    return ok;
}

bool win32_directory_is_private(const std::string& path, std::string& reason) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        reason = "not a directory that can be read";
        return false;
    }
    PSID owner = nullptr;
    PACL access = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &access, nullptr, &descriptor) != ERROR_SUCCESS) {
        reason = "its owner and access list cannot be read";
        return false;
    }
    std::unique_ptr<void, LocalFreeDeleter> kept(descriptor);
    std::vector<uint8_t> user_buffer;
    if (!process_user(user_buffer)) {
        reason = "the user of this process cannot be told";
        return false;
    }
    const PSID user = reinterpret_cast<TOKEN_USER*>(user_buffer.data())->User.Sid;
    if (owner == nullptr || (!EqualSid(owner, user) && !is_system_account(owner))) {
        reason = "owned by another account";
        return false;
    }
    if (access == nullptr) {
        reason = "open to everyone (it has no access list)";
        return false;
    }
    // Inherited and inherit-only entries count too: what they allow reaches
    // the files the module will make in the folder.
    for (DWORD i = 0; i < access->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(access, i, &entry)) continue;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        PSID trustee = const_cast<DWORD*>(&allowed->SidStart);
        if ((allowed->Mask & kWriteRights) == 0) continue;
        if (EqualSid(trustee, user) || is_system_account(trustee) || IsWellKnownSid(trustee, WinCreatorOwnerSid) ||
            IsWellKnownSid(trustee, WinCreatorOwnerRightsSid)) {
            continue;
        }
        reason = "other accounts may write in it";
        return false;
    }
    return true;
}

void* win32_load_full_path(const char* path) {
    if (path == nullptr || *path == '\0') return nullptr;
    // LoadLibrary searches the application's folder, the system folders and
    // PATH for every relative name, ".\\x.dll" included; a full path is
    // looked for only where it points.
    const std::string full = full_path_of(path);
    if (full.empty()) return nullptr;
    // No "missing file" or "bad image" message boxes in the host's face.
    DWORD previous_mode = 0;
    const bool mode_set = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_mode) != 0;
    HMODULE library = LoadLibraryExA(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (mode_set) SetThreadErrorMode(previous_mode, nullptr);
    return reinterpret_cast<void*>(library);
}

void* win32_load_verified_library(const std::string& path, size_t limit, const Platform::LibraryCheck& accept) {
    const std::string full = full_path_of(path);
    if (full.empty() || !accept) return nullptr;
    const HANDLE file = CreateFileA(full.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    void* library = nullptr;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && static_cast<unsigned long long>(size.QuadPart) <= limit) {
        std::vector<uint8_t> bytes(size_t(size.QuadPart));
        size_t got = 0;
        while (got < bytes.size()) {
            const size_t left = bytes.size() - got;
            DWORD read = 0;
            if (!ReadFile(file, bytes.data() + got, left > kWritePiece ? kWritePiece : DWORD(left), &read, nullptr) ||
                read == 0) {
                break;
            }
            got += read;
        }
        if (got == bytes.size() && accept(bytes.data(), bytes.size())) library = win32_load_full_path(full.c_str());
    }
    CloseHandle(file);
    return library;
}

}  // namespace kx
