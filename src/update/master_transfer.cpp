// Files from the master servers, once the master link has all their
// blocks: checked against their digest, uncompressed when sent packed, and
// sorted by name into directory data, the name cache and packages.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "host/console.h"
#include "host/home_files.h"
#include "host/saved_file.h"
#include "kestrix/shared_values.h"
#include "master/directory.h"
#include "master/directory_merge.h"
#include "master/directory_text.h"
#include "master/master_state.h"
#include "server/framing.h"
#include "update/agent.h"
#include "update/transfer.h"
#include "update/update_files.h"
#include "util/digest.h"
#include "util/file_name.h"
#include "util/text.h"
#include "util/ticks.h"
#include "host/step_timer.h"

namespace kx {

namespace {

constexpr int32_t kIncompleteTimeout = 120000;
constexpr size_t kMinPackageName = 5;
constexpr const char* kPackageFolder = "htm\\";

// One completed file: its bytes, NUL-terminated one past their length.
struct ReceivedFile {
    // Not an owner: it points at the transfer record's own data or at unpacked.
    uint8_t* bytes = nullptr;
    size_t length = 0;
    std::unique_ptr<uint8_t[]> unpacked;
};

bool contains_ignore_case(const char* text, const char* part) { return find_text(text, part, false) != nullptr; }

bool ends_with_ignore_case(const char* text, const char* ending) {
    const size_t n = std::strlen(text);
    const size_t e = std::strlen(ending);
    // The length test comes first, so text + n - e cannot point before the text.
    return n >= e && equals_ignore_case(text + n - e, ending);
}

// Null when the file is good, else why not.
const char* open_file(const TransferRecord& record, ReceivedFile& file) {
    const size_t size = size_t(uint32_t(record.size));
    DigestState digest;
    // The digest covers the bytes as sent, before any uncompressing.
    digest_of(digest, record.data.get(), size, 0);
    if (std::memcmp(digest.digest, record.digest, kDigestBytes) != 0) return "Digest Mismatch";
    // Equal sizes mean the file was sent uncompressed and can be used in place.
    if (record.full_size == uint32_t(record.size)) {
        file.bytes = record.data.get();  // size + 1 zeroed bytes: ends in NUL
        file.length = size;
        return nullptr;
    }
    // With full_size 1000, 1002 zeroed bytes are allocated and uncompress may fill 1001, so a NUL
    // always follows. Longer output makes it fail.
    const size_t capacity = size_t(record.full_size) + 1;
    file.unpacked.reset(new (std::nothrow) uint8_t[capacity + 1]());
    if (!file.unpacked) return "Failed to Uncompress";
    uLongf length = capacity;
    if (uncompress(file.unpacked.get(), &length, record.data.get(), size) != Z_OK) return "Failed to Uncompress";
    file.bytes = file.unpacked.get();
    // The length really produced counts from here on, not the announced full_size.
    file.length = length;
    return nullptr;
}

const char* write_home_file(Module& m, const char* name, const ReceivedFile& file) {
    char path[sizeof m.home_file_buffer];
    copy_bounded(path, home_file(m, name), sizeof path - 1);
    return save_file(m, path, file.bytes, file.length) ? nullptr : "File Write Error";
}

// Parses into a scratch directory and merges only when the whole text parsed. A conflict returns
// before the notice and the write.
const char* take_directory_data(Module& m, const ReceivedFile& file) {
    std::unique_ptr<Directory> parsed(new (std::nothrow) Directory());
    if (!parsed) return "Memory Allocation Error";
    // length + 1 counts the NUL as part of the text.
    if (const char* error = parse_directory(m, reinterpret_cast<char*>(file.bytes), file.length + 1, *parsed)) {
        return error;
    }
    const MergeOutcome outcome = merge_parsed_directory(m, *parsed);
    if (outcome.conflict) return "Directory Conflict";
    MasterState& master = m.master;
    const uint32_t now = m.platform.tick();
    // The shown flag covers the first time, when update_notice_tick holds no real time yet.
    if (!master.update_notice_shown || elapsed_ticks(now, master.update_notice_tick) > int32_t(kUpdateNoticeIntervalMs)) {
        print_update_notice(m);
        master.update_notice_shown = true;
        master.update_notice_tick = now;
    }
    if (outcome.changed) write_directory(m, home_file(m, kDirectoryFileName), master.directory);
    return nullptr;
}

const char* take_name_cache(Module& m, const char* name, const ReceivedFile& file) {
    const size_t kept = file.length < sizeof m.name_cache ? file.length : sizeof m.name_cache;
    // An entry is 8 bytes: 20 kept bytes give a count of 2, and 16 bytes are compared.
    const uint32_t count = static_cast<uint32_t>(kept / 8);
    // Compared before the cache is overwritten; when nothing changed, the file is not written
    // again.
    const bool same = count == m.name_cache_count && std::memcmp(m.name_cache, file.bytes, count * 8) == 0;
    std::memset(m.name_cache, 0, sizeof m.name_cache);
    std::memcpy(m.name_cache, file.bytes, kept);
    m.name_cache_count = count;
    if (same) return nullptr;
    // The name becomes a path: nothing outside the home directory.
    if (!is_plain_file_name(name)) return "Refused File Name";
    return write_home_file(m, name, file);
}

// Example: "HTM/Abc" loses its first 4 characters and is stored as "htm\abc". The plain-name test
// must follow the cut, as the folder's separator would fail it.
const char* take_package(Module& m, HostInterface* host, const char* name, const ReceivedFile& file, uint32_t now) {
    // Packages live where the installers look for them; a master may name
    // the folder or not.
    if (starts_with_ignore_case(name, kPackageFolder) || starts_with_ignore_case(name, "htm/")) name += 4;
    if (!is_plain_file_name(name)) return "Refused File Name";
    char stored[kTransferNameSize + 8];
    format_bounded(stored, sizeof stored, "%s%s", kPackageFolder, name);
    for (char* c = stored; *c != '\0'; ++c) *c = ascii_lower(*c);
    if (const char* error = write_home_file(m, stored, file)) return error;
    if (m.link.link_count != 0 && m.exception_count <= kExceptionLimit) {
        const uint8_t arrived[2] = {shared::kPackageArrivedKind, 0};
        send_message(m, host, arrived, sizeof arrived);
    }
    // The package is on disk by now, so the version handling can find it.
    handle_version_mismatch(m, host, now);
    return nullptr;
}

// Sorts a completed file by its name; null, or why it was not taken.
const char* take_file(Module& m, HostInterface* host, const char* name, const ReceivedFile& file, uint32_t now) {
    // The order decides: a name containing the directory name is taken as directory data even if
    // it ends like a package.
    if (contains_ignore_case(name, shared::kMasterDirectoryName)) return take_directory_data(m, file);
    if (contains_ignore_case(name, shared::kMasterNoteName)) return nullptr;
    if (contains_ignore_case(name, shared::kMasterNameCacheName)) return take_name_cache(m, name, file);
    if (std::strlen(name) >= kMinPackageName && ends_with_ignore_case(name, shared::kMasterPackageSuffix)) {
        return take_package(m, host, name, file, now);
    }
    // Files of other names are dropped without an error.
    return nullptr;
}

}  // namespace

// Runs over all records on each call. A record leaves the table when it is complete, good or not,
// or when it has stalled.
void complete_master_transfers(Module& m, HostInterface* host, uint32_t now) {
    KX_STEP("master transfers");
    for (TransferRecord& record : m.master.transfers.records) {
        // Free record, no block yet, or no buffer.
        if (record.transfer_id == 0 || record.highest_block < 0 || !record.data) continue;
        // Blocks count from 0: with 10 blocks the file is whole at highest_block 9.
        if (record.highest_block + 1 < record.block_count) {
            // A last_activity of 0 counts as stalled at once; otherwise two minutes without
            // activity are allowed.
            if (record.last_activity == 0 || elapsed_ticks(now, record.last_activity) > kIncompleteTimeout) {
                TransferTable::release(record);
            }
            continue;
        }
        // The record is released before the file is taken: a package may
        // run the version handling, which must find the table settled.
        char name[kTransferNameSize];
        copy_bounded(name, record.file_name, sizeof name - 1);
        ReceivedFile file;
        const char* error = open_file(record, file);
        // Moving the pointer keeps the buffer at its address, so file.bytes stays valid after the
        // release until this pass of the loop ends.
        std::unique_ptr<uint8_t[]> data = std::move(record.data);
        TransferTable::release(record);
        if (error == nullptr) error = take_file(m, host, name, file, now);
        if (error != nullptr) console_print(m, 1, "Master file %s: %s", name, error);
    }
}

}  // namespace kx
