#include "platform/posix/verified_library.h"
#include "host/step_timer.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

namespace kx {

namespace {

constexpr int kNameAttempts = 16;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(-1); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

bool read_once(const std::string& path, size_t limit, std::vector<uint8_t>& bytes) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return false;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        static_cast<unsigned long long>(info.st_size) > limit) {
        return false;
    }
    // One byte more than the size, to see a file that grew since fstat.
    bytes.resize(size_t(info.st_size) + 1);
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += size_t(n);
    }
    if (got == 0 || got > limit || got == bytes.size()) return false;
    bytes.resize(got);
    return true;
}

bool write_all(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// The memory file's name as the loader sees it. The loader hands back an
// object still resident under the same name instead of loading anew (a
// library that was released but not unmapped, once its descriptor number
// is reused), so the descriptor moves until its name is free.
bool free_loader_name(FileDescriptor& memory, char (&name)[40]) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::snprintf(name, sizeof name, "/proc/self/fd/%d", memory.get());
        void* resident = ::dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
        if (resident == nullptr) return true;
        ::dlclose(resident);
        const int moved = ::fcntl(memory.get(), F_DUPFD_CLOEXEC, memory.get() + 1);
        if (moved < 0) return false;
        memory.reset(moved);
    }
    return false;
}

}  // namespace

void* posix_load_verified_library(const std::string& path, size_t limit, const Platform::LibraryCheck& accept) {
    std::vector<uint8_t> bytes;
    if (path.empty() || !read_once(path, limit, bytes) || !accept || !accept(bytes.data(), bytes.size())) {
        return nullptr;
    }
    FileDescriptor memory(::memfd_create("kx-library", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (memory.get() < 0 || !write_all(memory.get(), bytes)) return nullptr;
    // Sealed: from here on nobody, this process included, can change it.
    if (::fcntl(memory.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        return nullptr;
    }
    char name[40];
    if (!free_loader_name(memory, name)) return nullptr;
    // The loader maps the memory file; the mapping outlives the descriptor.
    KX_STEP("library load (dlopen)");
    return ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

}  // namespace kx
