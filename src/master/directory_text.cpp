#include "master/directory_text.h"

#include <cstdio>
#include <cstring>

#include "host/cycle.h"
#include "host/saved_file.h"
#include "master/name_cache.h"
#include "util/arg_list.h"
#include "util/text.h"

namespace kx {

namespace {

// Leading blanks and one sign, then digits up to the first non-digit;
// overflow wraps.
int32_t read_signed(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    uint32_t value = 0;
    while (*text >= '0' && *text <= '9') value = value * 10u + uint32_t(*text++ - '0');
    return static_cast<int32_t>(negative ? 0u - value : value);
}

void address_for_name(Module& m, const char* name, char* address) {
    if (std::strchr(name, '.') == nullptr) {
        copy_bounded(address, "127.0.0.1", kHostNameSize - 1);
        return;
    }
    char found[16] = {};
    cached_address_text(m, name, found);
    copy_bounded(address, found, kHostNameSize - 1);
}

struct ParseContext {
    Module& m;
    Directory& directory;
    DirectoryEntry* current = nullptr;
};

void server_record(ParseContext& c, const ArgList& words) {
    Directory& d = c.directory;
    const int32_t number = read_signed(words.word(1));
    for (int i = 0; i < d.count; ++i) {
        if (d.entries[i].number == number) {
            // A repeated server feeds its mirrors and files to the first.
            c.current = &d.entries[i];
            return;
        }
    }
    if (d.count >= kMaxDirectoryEntries) {
        c.current = nullptr;
        return;
    }
    DirectoryEntry& entry = d.entries[d.count];
    entry = DirectoryEntry{};
    entry.number = number;
    if (number != 0) {
        copy_bounded(entry.name, words.word(2), kHostNameSize - 1);
        address_for_name(c.m, entry.name, entry.address);
        entry.port = read_signed(words.word(3));
        entry.query_count = read_signed(words.word(4));
    }
    d.count += 1;
    c.current = &entry;
}

void mirror_record(ParseContext& c, const ArgList& words) {
    DirectoryEntry* entry = c.current;
    if (entry == nullptr || entry->mirror_count >= kMaxMirrors) return;
    char name[kHostNameSize];
    copy_bounded(name, words.word(1), kHostNameSize - 1);
    for (int i = 0; i < entry->mirror_count; ++i) {
        if (equals_ignore_case(entry->mirrors[i].name, name)) return;
    }
    MirrorRecord& mirror = entry->mirrors[entry->mirror_count];
    mirror = MirrorRecord{};
    copy_bounded(mirror.name, name, kHostNameSize - 1);
    address_for_name(c.m, mirror.name, mirror.address);
    mirror.port = read_signed(words.word(2));
    entry->mirror_count += 1;
}

void file_record(ParseContext& c, const ArgList& words) {
    if (c.current == nullptr || words.count() < 3) return;
    const int index = file_table_index(words.word(1)[0], words.word(2)[0]);
    if (index < 0) return;
    FileTable& table = c.current->file_tables[index];
    const int32_t version = read_signed(words.word(3));
    for (int i = 0; i < table.count; ++i) {
        if (table.records[i].version == version) return;  // the first one stays
    }
    if (table.count >= kMaxFileRecords) return;
    FileRecord& record = table.records[table.count];
    record = FileRecord{};
    record.version = version;
    record.value = parse_hex(words.word(4), 0);
    copy_bounded(record.digest_1, words.word(5), kFileDigestSize - 1);
    copy_bounded(record.digest_2, words.word(6), kFileDigestSize - 1);
    // Checked on the words, not the cut copies: a 33-digit word is no digest.
    if (is_file_digest(words.word(5)) && is_file_digest(words.word(6))) table.count += 1;
}

void parse_record(ParseContext& c, char* record) {
    size_t n = std::strlen(record);
    while (n > 0 && (record[n - 1] == '\r' || record[n - 1] == '\n')) record[--n] = '\0';
    while (*record == ' ' || *record == '\t') ++record;
    const char kind = *record;
    ArgList words(record, true);
    switch (kind) {
        case 'S':
            server_record(c, words);
            break;
        case 'M':
            mirror_record(c, words);
            break;
        case 'F':
            file_record(c, words);
            break;
        default:
            break;
    }
}

}  // namespace

const char* parse_directory(Module& m, char* text, size_t length, Directory& directory) {
    const void* nul = text != nullptr && length > 0 ? std::memchr(text, '\0', length) : nullptr;
    if (nul == nullptr || static_cast<const char*>(nul) != text + length - 1) return kCorruptedDataText;

    for (char* p = text; *p != '\0'; ++p) {
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
    directory.count = 0;
    for (DirectoryEntry& entry : directory.entries) entry.mirror_count = 0;

    ParseContext c{m, directory};
    char* marker = std::strstr(text, "<P>");
    while (marker != nullptr) {
        char* record = marker + 3;
        char* next = std::strstr(record, "<P>");
        if (next != nullptr) *next = '\0';
        parse_record(c, record);
        marker = next;
    }
    return nullptr;
}

void parse_builtin_directory(Module& m, Directory& directory) {
    char text[4 * (kHostNameSize + 32) + 1];
    text[0] = '\0';
    for (int i = 0; i < 4; ++i) {
        append_bounded(text, sizeof text, "<P> S %d %s %d 0\r\n", 2 + i, m.settings.master_names[i],
                       kMasterPort);
    }
    parse_directory(m, text, std::strlen(text) + 1, directory);
}

void write_directory(Module& m, const char* path, const Directory& directory) {
    FileText file;
    file.print("%s", kDirectoryHeading);
    // Platform "K" is read but never written.
    static constexpr char kWrittenPlatforms[3] = {'W', 'L', 'M'};
    for (int e = 0; e < directory.count && e < kMaxDirectoryEntries; ++e) {
        const DirectoryEntry& entry = directory.entries[e];
        file.print("<p> S %d %s %d %d\r\n", int(entry.number), entry.name, int(entry.port), int(entry.query_count));
        for (int i = 0; i < entry.mirror_count && i < kMaxMirrors; ++i) {
            file.print("<p> M %s %u\r\n", entry.mirrors[i].name, unsigned(entry.mirrors[i].port));
        }
        for (char kind : kFileKinds) {
            for (char platform_letter : kWrittenPlatforms) {
                const FileTable& table = entry.file_tables[file_table_index(kind, platform_letter)];
                for (int i = 0; i < table.count && i < kMaxFileRecords; ++i) {
                    const FileRecord& r = table.records[i];
                    if (!is_file_digest(r.digest_1) || !is_file_digest(r.digest_2)) continue;
                    file.print("<p> F %c %c %d %X %s %s\r\n", kind, platform_letter, int(r.version),
                               unsigned(r.value), r.digest_1, r.digest_2);
                }
            }
        }
    }
    save_file(m, path, file);
}

}  // namespace kx
