#include "master/directory.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "host/console.h"
#include "host/home_files.h"
#include "master/directory_merge.h"
#include "master/directory_text.h"
#include "master/name_cache.h"
#include "util/text.h"
#include "util/ticks.h"

namespace kx {

namespace {

// A whole directory file in memory, NUL-terminated.
struct DirectoryFileText {
    std::unique_ptr<char[]> text;  // the file's bytes and a NUL
    size_t length = 0;             // bytes read, without the NUL
    const char* error = nullptr;   // null when read
};

// Reads the open file whole and closes nothing; a file larger than
// kMaxDirectoryFileSize, or one whose buffer cannot be had, is an error.
DirectoryFileText read_directory_file(std::FILE* file) {
    DirectoryFileText result;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    if (size < 0 || size > kMaxDirectoryFileSize || std::fseek(file, 0, SEEK_SET) != 0) {
        result.error = "Memory Allocation Error";
        return result;
    }
    result.text.reset(new (std::nothrow) char[size_t(size) + 1]);
    if (!result.text) {
        result.error = "Memory Allocation Error";
        return result;
    }
    result.length = std::fread(result.text.get(), 1, size_t(size), file);
    result.text[result.length] = '\0';
    return result;
}

}  // namespace

void load_directory(Module& m, const char* path) {
    Directory& directory = m.master.directory;
    directory.count = 0;
    parse_builtin_directory(m, directory);
    fill_directory_addresses(m, directory);

    const char* error = "File Not Found";
    if (std::FILE* file = m.platform.open_file(path, "rb")) {
        DirectoryFileText read = read_directory_file(file);
        std::fclose(file);
        error = read.error;
        if (error == nullptr) {
            error = parse_directory(m, read.text.get(), read.length + 1, directory);
            fill_directory_addresses(m, directory);
        }
    }
    // A missing or damaged file is replaced at once; the reason is not shown.
    if (error != nullptr) write_directory(m, path, directory);
}

int import_directory_file(Module& m, const char* path) {
    char name[sizeof m.home_file_buffer];
    copy_bounded(name, path, sizeof name - 1);
    std::FILE* file = m.platform.open_file(name, "rb");
    if (file == nullptr && name[0] != '\0') {
        name[std::strlen(name) - 1] = '\0';
        file = m.platform.open_file(name, "rb");
    }
    if (file == nullptr) return 0;
    DirectoryFileText read = read_directory_file(file);
    std::fclose(file);
    m.platform.remove_file(name);

    std::unique_ptr<Directory> parsed(new (std::nothrow) Directory());
    const char* error = read.error;
    if (error == nullptr && !parsed) error = "Memory Allocation Error";
    if (error == nullptr) error = parse_directory(m, read.text.get(), read.length + 1, *parsed);
    if (error != nullptr) {
        console_print(m, 1, "%s", error);
        return 1;
    }
    const MergeOutcome outcome = merge_parsed_directory(m, *parsed);
    if (outcome.conflict) return 1;
    print_update_notice(m);
    if (outcome.changed) write_directory(m, home_file(m, kDirectoryFileName), m.master.directory);
    return 1;
}

void import_pending_directory(Module& m, HostInterface*) {
    if (m.master.pending_import_done || m.settings.lan != 0) return;
    m.master.pending_import_done = true;
    char path[sizeof m.home_file_buffer];
    copy_bounded(path, home_file(m, kPendingDirectoryName), sizeof path - 1);
    if (import_directory_file(m, path) != 0) return;
    format_bounded(path, sizeof path, "%s%s\\%s", m.home_directory, kPackageFolder, kPendingDirectoryName);
    import_directory_file(m, path);
}

void receive_directory_data(Module& m, int length, const uint8_t* data) {
    if (data == nullptr || length < 0) length = 0;
    // Only the first kMaxDirectoryData bytes are read, so only they are
    // unscrambled, in a copy: the router's buffer stays as it came.
    char text[kMaxDirectoryData + 1];
    const size_t n = size_t(length < kMaxDirectoryData ? length : kMaxDirectoryData);
    if (n > 0) std::memcpy(text, data, n);
    text[n] = '\0';
    const size_t tag_length = std::strlen(m.random_tag);
    if (tag_length > 0) {
        for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>(text[i] ^ m.random_tag[i % tag_length]);
    }

    std::unique_ptr<Directory> parsed(new (std::nothrow) Directory());
    if (!parsed) return;
    if (const char* error = parse_directory(m, text, std::strlen(text) + 1, *parsed)) {
        console_print(m, 1, "%s", error);
        return;
    }
    const MergeOutcome outcome = merge_parsed_directory(m, *parsed);
    if (outcome.conflict) return;
    const uint32_t now = m.platform.tick();
    MasterState& master = m.master;
    if (!master.update_notice_shown || elapsed_ticks(now, master.update_notice_tick) > int32_t(kUpdateNoticeIntervalMs)) {
        print_update_notice(m);
        master.update_notice_shown = true;
        master.update_notice_tick = now;
    }
    if (outcome.changed) write_directory(m, home_file(m, kDirectoryFileName), master.directory);
}

}  // namespace kx
