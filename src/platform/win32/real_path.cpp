#include "platform/win32/real_path.h"

#include <cstring>

#include "platform/win32/windows_headers.h"

namespace kx {
namespace {

// The final path of what path names, links and junctions followed; empty
// when it cannot be opened. *directory tells what was found.
std::string final_path(const std::string& path, bool* directory) {
    // Backup semantics open directories too; no access right is needed to
    // ask for a name.
    const HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    std::string result;
    BY_HANDLE_FILE_INFORMATION info{};
    char buffer[MAX_PATH * 4];
    const DWORD n = GetFinalPathNameByHandleA(handle, buffer, sizeof buffer, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n > 0 && n < sizeof buffer && GetFileInformationByHandle(handle, &info)) {
        result.assign(buffer, n);
        *directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    CloseHandle(handle);
    return result;
}

}  // namespace

bool real_file_inside(const std::string& directory, const std::string& file) {
    bool base_is_directory = false;
    bool target_is_directory = true;
    std::string base = final_path(directory, &base_is_directory);
    const std::string target = final_path(file, &target_is_directory);
    if (base.empty() || target.empty() || !base_is_directory || target_is_directory) return false;
    if (base.back() == '\\') base.pop_back();  // a drive's root ends in its separator
    // Windows file names compare without regard to case.
    return target.size() > base.size() + 1 && _strnicmp(target.c_str(), base.c_str(), base.size()) == 0 &&
           target[base.size()] == '\\';
}

}  // namespace kx
