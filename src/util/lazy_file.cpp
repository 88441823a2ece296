#include "util/lazy_file.h"

#include <cstdarg>
#include <cstring>

#include "util/digest.h"

namespace kx {
namespace {

constexpr int kDigestPiece = 2048;

int whence_of(SeekOrigin origin) {
    switch (origin) {
        case SeekOrigin::start: return SEEK_SET;
        case SeekOrigin::current: return SEEK_CUR;
        case SeekOrigin::end: return SEEK_END;
    }
    return SEEK_SET;
}

}  // namespace

LazyFile::LazyFile(Platform& platform, const char* mode, const char* path_format, ...) : platform_(platform) {
    path_[0] = '\0';
    if (path_format != nullptr) {
        va_list args;
        va_start(args, path_format);
        // vsnprintf cuts to the buffer and terminates it; a negative result
        // (encoding error) leaves the contents undefined, so start over empty.
        if (std::vsnprintf(path_, sizeof path_, path_format, args) < 0) path_[0] = '\0';
        va_end(args);
    }
    for (char* c = path_; *c != '\0'; ++c) {
        if (*c == '/') *c = '\\';
    }

    mode_[0] = '\0';
    if (mode != nullptr) {
        std::strncpy(mode_, mode, sizeof mode_ - 1);
        mode_[sizeof mode_ - 1] = '\0';
    }
}

LazyFile::~LazyFile() { close(); }

bool LazyFile::ensure_open() {
    if (file_ != nullptr) return true;
    file_ = platform_.open_file(path_, mode_);
    if (file_ == nullptr) return false;
    lines_read_ = 0;
    return true;
}

int LazyFile::read(void* buffer, int length) {
    if (!ensure_open()) return -1;
    if (length <= 0) return 0;
    return int(std::fread(buffer, 1, size_t(length), file_));
}

int LazyFile::read_line(char* buffer, int size, bool strip) {
    // No room for a character: nothing to read, so the file is not touched
    // (opening it could truncate it).
    if (size <= 1) {
        if (size == 1) buffer[0] = '\0';
        return 0;
    }
    buffer[0] = '\0';
    if (!ensure_open()) return 0;
    if (std::fgets(buffer, size, file_) == nullptr) {
        buffer[0] = '\0';  // fgets leaves the buffer undefined on a read error
        return 0;
    }
    if (strip) {
        size_t end = std::strlen(buffer);
        while (end > 0 && (buffer[end - 1] == '\r' || buffer[end - 1] == '\n')) buffer[--end] = '\0';
    }
    ++lines_read_;
    return 1;
}

int LazyFile::write(const void* data, int length, bool close_after) {
    if (!ensure_open()) return -1;
    const int written = length > 0 ? int(std::fwrite(data, 1, size_t(length), file_)) : 0;
    if (close_after) close();
    return written;
}

int LazyFile::print(const char* format, ...) {
    if (!ensure_open()) return 0;
    va_list args;
    va_start(args, format);
    const int count = std::vfprintf(file_, format, args);
    va_end(args);
    return count < 0 ? 0 : count;
}

int LazyFile::seek(long offset, SeekOrigin origin) {
    if (!ensure_open()) return -1;
    return std::fseek(file_, offset, whence_of(origin)) == 0 ? 1 : 0;
}

long LazyFile::size(bool close_after) {
    if (!ensure_open()) return 0;
    long length = -1;
    if (std::fseek(file_, 0, SEEK_END) == 0) length = std::ftell(file_);
    if (close_after) {
        close();
    } else {
        std::rewind(file_);
    }
    return length;
}

int LazyFile::digest_file(char* result) {
    DigestState state;
    digest_begin(state, 0);
    if (ensure_open()) {
        if (std::fseek(file_, 0, SEEK_SET) != 0) {
            result[0] = '\0';
            return 0;
        }
        uint8_t piece[kDigestPiece];
        size_t got;
        while ((got = std::fread(piece, 1, sizeof piece, file_)) > 0) digest_add(state, piece, got);
    }
    digest_end(state);
    std::memcpy(result, digest_hex(state), kDigestHexLength + 1);
    return 1;
}

int LazyFile::close() {
    if (file_ == nullptr) return 1;
    const int status = std::fclose(file_);
    file_ = nullptr;  // the stream is gone even when fclose reports an error
    return status == 0 ? 1 : 0;
}

}  // namespace kx
