// The fake platform's files kept in memory instead of under a temporary
// folder, for runs that make many thousands of short-lived modules (the fuzz
// targets): no system call per file operation, nothing left on the disk, and
// a snapshot that puts every file back as it was in one step.
//
// Paths are the fake platform's host paths ('/'-separated, already resolved,
// no "." or ".."). Like a disk: a file or folder is made only inside an
// existing folder, a stream opened on a file sees what other streams flushed
// to it, and a stream keeps the bytes of a file that was removed or replaced
// under it. Streams are real stdio streams (std::FILE*), so the module reads
// and writes them as it does any file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kx {

class MemoryFiles {
public:
    // Whether this system's C library can make streams over memory.
    static bool available();

    // The root folder exists from the start.
    explicit MemoryFiles(std::string root);
    ~MemoryFiles();
    MemoryFiles(const MemoryFiles&) = delete;
    MemoryFiles& operator=(const MemoryFiles&) = delete;

    bool is_file(const std::string& path) const { return files_.count(path) != 0; }
    bool is_directory(const std::string& path) const { return directories_.count(path) != 0; }
    // Made inside an existing folder; true also when the folder exists.
    bool make_directory(const std::string& path);
    // Every missing folder along the path, below the root.
    void make_directories(const std::string& path);
    // Files only, as the fake platform's remove does.
    bool remove_file(const std::string& path);
    // fopen's modes: r, w, a, each with + and b; null as fopen would fail
    // (no such file for r, no folder to hold it, a folder in its place).
    std::FILE* open(const std::string& path, const char* mode);
    // The whole content at once, in place of the old one.
    bool replace(const std::string& path, const void* data, size_t length);
    // The bytes of a file, refused (false) when above limit.
    bool read(const std::string& path, std::vector<uint8_t>& bytes, size_t limit) const;
    // The names directly inside a folder, sorted; false when it is none.
    bool list(const std::string& path, std::vector<std::string>& names) const;
    // Streams not yet closed.
    long open_streams() const { return *open_count_; }

    // Everything the store holds, to be put back later.
    struct Snapshot {
        std::map<std::string, std::vector<char>> files;
        std::set<std::string> directories;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot snapshot() const;
    // Puts back the files and folders of a snapshot; streams still open go
    // on with the bytes of files that are no longer there.
    void restore(const Snapshot& snapshot);

    // What one open stream works on (memory_files.cpp).
    struct Stream;

private:
    using Bytes = std::shared_ptr<std::vector<char>>;

    bool parent_is_directory(const std::string& path) const;

    std::string root_;
    std::map<std::string, Bytes> files_;
    std::set<std::string> directories_;
    std::shared_ptr<long> open_count_;  // shared with the streams, which may outlive the store
};

}  // namespace kx
