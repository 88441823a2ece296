// The module over the files of the real Win32 platform, and a watch on
// every call that opens, creates, changes or removes a file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kxpeer/answers.h"
#include "platform/fake/fake_platform.h"
#include "platform/win32/win32_platform.h"
#include "server/keyed_fixture.h"

namespace kx::test {

// While it lives, every call of one loaded program or library (this test
// program unless told) to the file functions of kernel32, msvcrt and
// advapi32 is recorded, and one that Windows would take for a device
// (its full path begins "\\.\" or "\\?\") is refused before it reaches the
// system, so that no test can open a port through a fault of the module.
class OpenWatch {
public:
    explicit OpenWatch(void* module = nullptr);
    ~OpenWatch();
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // Paths in UTF-8, in the order the calls came.
    std::vector<std::string> paths() const;
    std::vector<std::string> devices() const;  // refused
    // How many of the watched functions this program imports.
    int watched() const { return watched_; }

private:
    void* module_;
    int watched_ = 0;
};

// The fake platform's clock, network and libraries; files, folders and
// paths go to the real Win32 platform as the module writes them.
class RealFilesPlatform : public FakePlatform {
public:
    explicit RealFilesPlatform(std::string start) : start_(std::move(start)) {}

    std::string current_directory() override { return start_; }
    bool make_directory(const char* path) override { return files_.make_directory(path); }
    bool remove_file(const char* path) override { return files_.remove_file(path); }
    bool make_writable(const char* path) override { return files_.make_writable(path); }
    std::FILE* open_file(const char* path, const char* mode) override { return files_.open_file(path, mode); }
    void flush_to_disk(std::FILE* file) override { files_.flush_to_disk(file); }
    bool replace_file(const char* path, const void* data, size_t length) override {
        return files_.replace_file(path, data, length);
    }
    bool directory_is_private(const char* path, std::string& reason) override {
        return files_.directory_is_private(path, reason);
    }
    bool file_inside(const char* directory, const char* path) override { return files_.file_inside(directory, path); }
    bool final_file_name(const char* path, std::string& name) override { return files_.final_file_name(path, name); }
    bool folder_within(const char* outer, const char* inner) override { return files_.folder_within(outer, inner); }
    bool ends_in_separator(const char* text, size_t length) override { return files_.ends_in_separator(text, length); }
    bool list_folder(const char* path, std::vector<FolderEntry>& entries, size_t limit, bool& more) override {
        return files_.list_folder(path, entries, limit, more);
    }

private:
    Win32Platform files_;
    std::string start_;
};

// A keyed module whose files are real: it starts in root\start with its
// home in root\home (both ANSI texts; a fresh root below the system's
// temporary folder).
class RealFilesTest : public KeyedTest {
protected:
    RealFilesTest(const std::string& start, const std::string& home);
    void SetUp() override;
    void TearDown() override;

    // A folder or a file at an ANSI path below the root; the folder it is
    // in must be there.
    void make_folder(const std::string& relative);
    void make_file(const std::string& relative, const std::string& bytes);
    // The answer to one file piece query.
    std::optional<peer::FilePieceAnswer> piece(const std::string& path);

    static std::string root_folder();
    const std::string root = root_folder();
    const std::string start_folder;
    const std::string home_folder;
};

}  // namespace kx::test
