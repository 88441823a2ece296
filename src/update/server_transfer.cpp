// A file from the game server: announced by 'G', sent in 1024-byte pieces
// by 'H', asked for again piece by piece when one goes missing, and stored
// in "htm\" once its digest matches.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "host/console.h"
#include "host/home_files.h"
#include "host/saved_file.h"
#include "kestrix/shared_values.h"
#include "server/framing.h"
#include "update/transfer.h"
#include "update/update_files.h"
#include "util/arg_list.h"
#include "util/byte_reader.h"
#include "util/digest.h"
#include "util/file_name.h"
#include "util/text.h"
#include "util/ticks.h"
#include "host/step_timer.h"

namespace kx {

namespace {

constexpr int32_t kPieceRequestInterval = 3000;
constexpr int kMaxAnnouncedName = 255;
constexpr const char* kPackageEnding = "htm";
constexpr int kModuleLetterAt = 5;  // "htm\la000123.htm": the module letter

bool ends_with_ignore_case(const char* text, const char* ending) {
    const size_t n = std::strlen(text);
    const size_t e = std::strlen(ending);
    return n >= e && equals_ignore_case(text + n - e, ending);
}

// The module letter of the transfer, upper case. The name keeps its letters
// after it has been emptied, as the request for an unannounced stream needs.
char module_letter_of(const ServerTransfer& t) {
    const unsigned char c = static_cast<unsigned char>(t.name[kModuleLetterAt]);
    return std::isalpha(c) ? static_cast<char>(std::toupper(c)) : '?';
}

void request_piece(Module& m, HostInterface* host, uint32_t now, int piece) {
    char request[32];
    const int n = format_bounded(request, sizeof request, shared::kPieceRequestFormat, shared::kPieceRequestKind,
                                 module_letter_of(m.transfer), piece);
    if (n > 0) send_message(m, host, request, n + 1);
    m.transfer.request_time = now;
}

void write_file(Module& m, const char* name, const uint8_t* data, uint32_t size) {
    char path[sizeof m.home_file_buffer];
    copy_bounded(path, home_file(m, name), sizeof path - 1);
    save_file(m, path, data, size);
}

// Which version request a name answers: the package name of an asked
// version, or none.
int32_t* asked_version_for(Module& m, const char* name) {
    ServerTransfer& t = m.transfer;
    char expected[64];
    for (auto [kind, version] : {std::pair{ModuleKind::agent, &t.asked_agent_version},
                                 std::pair{ModuleKind::client, &t.asked_client_version}}) {
        if (*version <= 0) continue;
        package_name(m, kind, static_cast<uint32_t>(*version), expected, sizeof expected);
        if (std::strcmp(name, expected) == 0) return version;
    }
    return nullptr;
}

void complete(Module& m) {
    ServerTransfer& t = m.transfer;
    DigestState digest;
    digest_of(digest, t.data.get(), t.size, 0);
    uint8_t announced[kDigestBytes] = {};
    digest_from_hex(announced, t.digest);
    if (std::memcmp(digest.digest, announced, kDigestBytes) == 0) {
        write_file(m, t.name, t.data.get(), t.size);
        // Delivered: another copy needs another request.
        if (int32_t* asked = asked_version_for(m, t.name)) *asked = 0;
    } else {
        console_print(m, 1, "Corrupted File Received: %s", t.name);
        write_file(m, kCorruptFileName, t.data.get(), t.size);
    }
    discard_server_transfer(m);
}

}  // namespace

bool server_transfer_recent(const Module& m, uint32_t now) {
    const ServerTransfer& t = m.transfer;
    return t.data && t.name[0] != '\0' && elapsed_ticks(now, t.activity) < 20000;
}

void discard_server_transfer(Module& m) {
    m.transfer.data.reset();
    m.transfer.name[0] = '\0';
}

void expect_server_package(Module& m, ModuleKind kind, int32_t version) {
    (kind == ModuleKind::agent ? m.transfer.asked_agent_version : m.transfer.asked_client_version) = version;
}

void reset_server_transfer_allowance(Module& m) {
    ServerTransfer& t = m.transfer;
    t.asked_agent_version = 0;
    t.asked_client_version = 0;
    t.announced_bytes = 0;
}

void announce_file(Module& m, HostInterface*, char* text) {
    ServerTransfer& t = m.transfer;
    discard_server_transfer(m);
    if (text == nullptr) return;
    ArgList words(text, true);
    const uint32_t size = static_cast<uint32_t>(parse_decimal(words.word(0)));
    if (words.length(1) != kDigestHexLength || words.length(2) < 1 || size == 0) return;

    char name[kMaxAnnouncedName + 1];
    copy_bounded(name, words.word(2), kMaxAnnouncedName);
    copy_bounded(t.digest, words.word(1), kDigestHexLength);
    format_bounded(t.name, sizeof t.name, "%s%s%s", kPackageFolder, "\\", name);
    for (char* c = t.name; *c != '\0'; ++c) *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    // The name becomes a path in the home directory; the size an allocation.
    // Only a package the module asked for, within what this server may
    // still send.
    if (!ends_with_ignore_case(name, kPackageEnding) || !is_plain_file_name(name) || size > shared::kMaxServerFileSize ||
        asked_version_for(m, t.name) == nullptr || t.announced_bytes + size > kMaxServerFileBytesPerServer) {
        t.name[0] = '\0';
        return;
    }
    t.announced_bytes += size;
    t.data.reset(new (std::nothrow) uint8_t[size]);
    if (!t.data) return;
    std::memset(t.data.get(), 0, size);
    t.size = size;
    t.last_piece = -1;
    t.activity = m.platform.tick();
}

void receive_file_piece(Module& m, HostInterface* host, int length, const uint8_t* data) {
    KX_STEP("file piece");
    ServerTransfer& t = m.transfer;
    ByteReader reader(data, length > 0 ? size_t(length) : 0);
    const int number = static_cast<int16_t>(reader.read_u16_be());
    if (!reader.ok()) return;
    const uint32_t now = m.platform.tick();
    t.activity = now;

    if (!t.data || t.name[0] == '\0') {
        t.data.reset();
        if (t.request_time == 0 || (elapsed_ticks(now, t.request_time) > kPieceRequestInterval && t.name[0] != '\0')) {
            request_piece(m, host, now, shared::kCancelPiece);
        }
        return;
    }
    if (number > t.last_piece + 1) {
        // Pieces are stored in order only: one beyond a gap waits for the gap.
        if (elapsed_ticks(now, t.request_time) > kPieceRequestInterval) request_piece(m, host, now, t.last_piece + 1);
        return;
    }
    if (number < 0) return;
    t.last_piece = number;
    const uint32_t offset = static_cast<uint32_t>(number) * shared::kFilePieceLength;
    if (offset >= t.size) return;
    size_t n = reader.remaining < size_t(shared::kFilePieceLength) ? reader.remaining : size_t(shared::kFilePieceLength);
    if (n > t.size - offset) n = t.size - offset;
    reader.read_bytes(t.data.get() + offset, n);
    if (offset + n >= t.size) complete(m);
}

}  // namespace kx
