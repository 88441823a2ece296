#include "platform/posix/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace kx {

namespace {

// Names stay below the usual 255-byte limit however long the file's name.
constexpr size_t kKeptNameLength = 200;
constexpr int kNameAttempts = 64;

std::atomic<unsigned> temporary_counter{0};

bool write_all(int fd, const void* data, size_t length) {
    const char* at = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, at, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        length -= size_t(n);
    }
    return true;
}

// The rename is only durable once the folder's own entry list is on the
// disk; a folder that cannot be synced still holds the whole new file.
void sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool posix_replace_file(const std::string& path, const void* data, size_t length, bool wait_for_disk) {
    if (path.empty() || path.back() == '/' || (data == nullptr && length > 0)) return false;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

    struct stat old {};
    const bool had_old = ::stat(path.c_str(), &old) == 0;
    if (had_old && !S_ISREG(old.st_mode)) return false;

    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", long(::getpid()), temporary_counter++);
        temporary = folder + "/." + name.substr(0, kKeptNameLength) + suffix;
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;

    bool ok = !had_old || ::fchmod(fd, old.st_mode & 07777) == 0;
    ok = ok && write_all(fd, data, length);
    if (wait_for_disk) {
        ok = ok && ::fsync(fd) == 0;
    } else if (ok) {
        // On its way before the rename, so that a crash rarely finds the
        // name with no bytes behind it; nothing here waits for it.
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    if (wait_for_disk) sync_folder(folder);
    return true;
}

bool posix_directory_is_private(const std::string& path, std::string& reason) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        reason = "not a directory that can be read";
        return false;
    }
    char text[96];
    if (info.st_uid != ::geteuid()) {
        std::snprintf(text, sizeof text, "owned by user %lu, not by user %lu", static_cast<unsigned long>(info.st_uid),
                      static_cast<unsigned long>(::geteuid()));
        reason = text;
        return false;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        std::snprintf(text, sizeof text, "writable by %s (mode %04o)",
                      (info.st_mode & S_IWOTH) != 0 ? "others" : "its group", unsigned(info.st_mode & 07777));
        reason = text;
        return false;
    }
    return true;
}

}  // namespace kx
