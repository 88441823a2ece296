// A file named once and opened on first use. Several subsystems read, write
// and digest their files through it; it reports failures only through its
// results and prints nothing.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace kx {

enum class SeekOrigin { start, current, end };

class LazyFile {
public:
    static constexpr int kPathCapacity = 256;  // 255 characters and NUL
    static constexpr int kModeCapacity = 32;   // 31 characters and NUL

    // Formats the path (cut to 255 characters, every '/' made '\') and keeps
    // the fopen-style mode (cut to 31). Opens nothing.
    LazyFile(Platform& platform, const char* mode, const char* path_format, ...)
        __attribute__((format(printf, 4, 5)));
    // Closes the file if it is open.
    ~LazyFile();

    LazyFile(const LazyFile&) = delete;
    LazyFile& operator=(const LazyFile&) = delete;

    // Every operation below opens the file first when it is not open (which
    // sets lines_read to 0); a failed open is retried by the next operation.

    // Bytes read; 0 at end of file, on error or for length <= 0; -1 when the
    // file cannot be opened.
    int read(void* buffer, int length);
    // Empties buffer, then reads one line of at most size - 1 characters;
    // strip removes every trailing CR and LF. 1 for a line, else 0 (end of
    // file, cannot open). A size of 1 or less returns 0 without opening
    // the file.
    int read_line(char* buffer, int size, bool strip);
    // Bytes written; 0 on error or for length <= 0; -1 when the file cannot be
    // opened. close_after closes the file afterwards.
    int write(const void* data, int length, bool close_after);
    // Characters written as printf counts them; 0 when the file cannot be
    // opened or on error.
    int print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // 1 on success, 0 when the seek fails, -1 when the file cannot be opened.
    int seek(long offset, SeekOrigin origin);
    // Length in bytes; 0 when the file cannot be opened, -1 when the seek to
    // its end fails. Then closes the file (close_after) or rewinds it.
    long size(bool close_after);
    // Plain MD5 of the whole content from the start, as 32 upper-case digits
    // into result (33 bytes). 1, or 0 when the rewind of an open file fails
    // (result is then empty). A file that cannot be opened digests as empty.
    int digest_file(char* result);
    // 1 when nothing was open or the file closed cleanly, 0 when closing
    // failed. The next operation reopens the file.
    int close();

    const char* path() const { return path_; }
    const char* mode() const { return mode_; }
    int lines_read() const { return lines_read_; }
    bool is_open() const { return file_ != nullptr; }

private:
    bool ensure_open();

    Platform& platform_;
    char path_[kPathCapacity];
    char mode_[kModeCapacity];
    int32_t lines_read_ = 0;
    std::FILE* file_ = nullptr;
};

}  // namespace kx
