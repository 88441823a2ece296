#include "platform/fake/memory_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__GLIBC__)
#include <stdio.h>  // fopencookie
#endif

namespace kx {

namespace {

std::string parent_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// One open stream: the bytes it works on, its position and what its mode
// allows.
struct MemoryFiles::Stream {
    Bytes bytes;
    std::shared_ptr<long> open_count;
    size_t position = 0;
    bool readable = false;
    bool writable = false;
    bool append = false;
};

MemoryFiles::MemoryFiles(std::string root) : root_(std::move(root)), open_count_(std::make_shared<long>(0)) {
    directories_.insert(root_);
}

MemoryFiles::~MemoryFiles() = default;

bool MemoryFiles::parent_is_directory(const std::string& path) const { return is_directory(parent_of(path)); }

bool MemoryFiles::make_directory(const std::string& path) {
    if (is_directory(path)) return true;
    if (is_file(path) || !parent_is_directory(path)) return false;
    directories_.insert(path);
    return true;
}

void MemoryFiles::make_directories(const std::string& path) {
    if (path.size() <= root_.size() || path.compare(0, root_.size() + 1, root_ + "/") != 0) return;
    make_directories(parent_of(path));
    make_directory(path);
}

bool MemoryFiles::remove_file(const std::string& path) { return files_.erase(path) != 0; }

bool MemoryFiles::replace(const std::string& path, const void* data, size_t length) {
    if (is_directory(path) || !parent_is_directory(path)) return false;
    const char* bytes = static_cast<const char*>(data);
    // A new content: streams open on the old one keep it, as after a rename.
    files_[path] = std::make_shared<std::vector<char>>(bytes, bytes + length);
    return true;
}

bool MemoryFiles::read(const std::string& path, std::vector<uint8_t>& bytes, size_t limit) const {
    const auto found = files_.find(path);
    if (found == files_.end() || found->second->size() > limit) return false;
    bytes.assign(found->second->begin(), found->second->end());
    return true;
}

bool MemoryFiles::list(const std::string& path, std::vector<std::string>& names) const {
    names.clear();
    if (!is_directory(path)) return false;
    const std::string prefix = path + "/";
    auto add_child = [&](const std::string& name) {
        if (name.compare(0, prefix.size(), prefix) != 0) return false;
        if (name.find('/', prefix.size()) == std::string::npos) names.push_back(name.substr(prefix.size()));
        return true;
    };
    for (auto it = files_.lower_bound(prefix); it != files_.end() && add_child(it->first); ++it) {
    }
    for (auto it = directories_.lower_bound(prefix); it != directories_.end() && add_child(*it); ++it) {
    }
    std::sort(names.begin(), names.end());
    return true;
}

MemoryFiles::Snapshot MemoryFiles::snapshot() const {
    Snapshot taken;
    for (const auto& [path, bytes] : files_) taken.files.emplace(path, *bytes);
    taken.directories = directories_;
    return taken;
}

void MemoryFiles::restore(const Snapshot& snapshot) {
    files_.clear();
    for (const auto& [path, bytes] : snapshot.files) files_.emplace(path, std::make_shared<std::vector<char>>(bytes));
    directories_ = snapshot.directories;
}

#if defined(__GLIBC__)

namespace {

ssize_t stream_read(void* cookie, char* buffer, size_t size) {
    auto* stream = static_cast<MemoryFiles::Stream*>(cookie);
    if (!stream->readable) {
        errno = EBADF;
        return -1;
    }
    const std::vector<char>& bytes = *stream->bytes;
    if (stream->position >= bytes.size()) return 0;
    const size_t n = std::min(size, bytes.size() - stream->position);
    std::memcpy(buffer, bytes.data() + stream->position, n);
    stream->position += n;
    return ssize_t(n);
}

ssize_t stream_write(void* cookie, const char* buffer, size_t size) {
    auto* stream = static_cast<MemoryFiles::Stream*>(cookie);
    if (!stream->writable) {
        errno = EBADF;
        return 0;
    }
    std::vector<char>& bytes = *stream->bytes;
    if (stream->append) stream->position = bytes.size();
    if (stream->position + size > bytes.size()) bytes.resize(stream->position + size, '\0');
    std::memcpy(bytes.data() + stream->position, buffer, size);
    stream->position += size;
    return ssize_t(size);
}

int stream_seek(void* cookie, off64_t* offset, int whence) {
    auto* stream = static_cast<MemoryFiles::Stream*>(cookie);
    off64_t base = 0;
    switch (whence) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = off64_t(stream->position); break;
        case SEEK_END: base = off64_t(stream->bytes->size()); break;
        default: errno = EINVAL; return -1;
    }
    if (*offset < -base) {
        errno = EINVAL;
        return -1;
    }
    stream->position = size_t(base + *offset);
    *offset = off64_t(stream->position);
    return 0;
}

int stream_close(void* cookie) {
    auto* stream = static_cast<MemoryFiles::Stream*>(cookie);
    --*stream->open_count;
    delete stream;
    return 0;
}

}  // namespace

bool MemoryFiles::available() { return true; }

std::FILE* MemoryFiles::open(const std::string& path, const char* mode) {
    if (mode == nullptr || std::strchr("rwa", mode[0]) == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const bool plus = std::strchr(mode + 1, '+') != nullptr;
    if (is_directory(path)) {
        errno = EISDIR;
        return nullptr;
    }
    auto found = files_.find(path);
    if (found == files_.end()) {
        if (mode[0] == 'r' || !parent_is_directory(path)) {
            errno = ENOENT;
            return nullptr;
        }
        found = files_.emplace(path, std::make_shared<std::vector<char>>()).first;
    } else if (mode[0] == 'w') {
        found->second->clear();
    }
    auto* stream = new Stream{found->second, open_count_};
    stream->readable = mode[0] == 'r' || plus;
    stream->writable = mode[0] != 'r' || plus;
    stream->append = mode[0] == 'a';
    std::FILE* file = fopencookie(stream, mode, {stream_read, stream_write, stream_seek, stream_close});
    if (file == nullptr) {
        delete stream;
        return nullptr;
    }
    ++*open_count_;
    return file;
}

#else

bool MemoryFiles::available() { return false; }

std::FILE* MemoryFiles::open(const std::string&, const char*) {
    errno = ENOSYS;
    return nullptr;
}

#endif

}  // namespace kx
