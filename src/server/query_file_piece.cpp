// The file piece digest ('N'): size of a file the server names, and the MD5
// of up to 2048 bytes of it. The server may only look inside the game's
// folder, whatever its path says, never into the module's home nor at a
// configuration file, and no digest ends inside a 16-byte unit
// (shared::piece_digest_span), so that the answers cannot be turned into the
// file's bytes one at a time.
#include <cstring>
#include <string>

#include "host/console.h"
#include "kestrix/shared_values.h"
#include "server/query_answers.h"
#include "server/send_queue.h"
#include "util/arg_list.h"
#include "util/digest.h"
#include "util/lazy_file.h"
#include "util/text.h"

namespace kx {

namespace {

constexpr int kFilePieceDelayMs = 5;
// The longest span: whole units and the final partial unit.
constexpr int kPieceBufferSize = shared::kPieceDigestMaxLength + shared::kPieceDigestAlignment - 1;
constexpr const char* kConfigurationEnding = ".cfg";

void send_answer(Module& m, HostInterface* host, const char* answer) {
    queue_message(m, host, answer, static_cast<int>(std::strlen(answer)) + 1, kFilePieceDelayMs);
    if (m.settings.log_md5_tool != 0) console_print(m, 0, "Sent to server: %s", answer);
}

// The game's configuration files hold the values of protected cvars (the
// rcon and game passwords, the CD key) in a text the server can largely
// predict, so even whole-unit digests would let it try a short password
// offline. They differ from player to player and say nothing about the
// game's own files. The name is the one the system keeps for what it opens:
// on Windows "q3config.cfg\.", "q3config.cfg. ", a short name or another
// case all open q3config.cfg.
bool is_configuration_file(const std::string& final_name) {
    size_t n = final_name.find(':');  // a stream of the file is the file's
    if (n == std::string::npos) n = final_name.size();
    while (n > 0 && (final_name[n - 1] == '.' || final_name[n - 1] == ' ')) --n;
    const size_t e = std::strlen(kConfigurationEnding);
    if (n < e) return false;
    char ending[8];
    copy_bounded(ending, final_name.c_str() + n - e, e);
    return equals_ignore_case(ending, kConfigurationEnding);
}

// A regular file inside the game folder, outside the module's home, and
// no configuration file by the name the system opens.
bool server_may_read(Module& m, const char* path) {
    // The home holds the player's own secrets (registered-name passwords,
    // the identity), whatever the host made of its place.
    std::string name;
    return m.game_folder[0] != '\0' && m.platform.file_inside(m.game_folder, path) &&
           !(m.home_directory[0] != '\0' && m.platform.file_inside(m.home_directory, path)) &&
           m.platform.final_file_name(path, name) && !is_configuration_file(name);
}

}  // namespace

bool server_file_path(Platform& platform, const char* game_folder, const char* requested, char* out, size_t size) {
    if (game_folder == nullptr || requested == nullptr || out == nullptr || size == 0) return false;
    const size_t base = std::strlen(game_folder);
    if (base == 0) return false;  // the rest would name a path from the current directory
    // By character: a folder ending in a double-byte character whose second
    // byte is 0x5C would otherwise run into its sibling's name.
    const bool separated = platform.ends_in_separator(game_folder, base);
    if (format_bounded(out, size, "%s%s%s", game_folder, separated ? "" : "\\", requested) < 0) return false;
    // Only the part from the server is rewritten: no pair of dots or colons
    // survives, every other slash and colon is a separator, and the part
    // cannot begin at a root.
    char* part = out + base + (separated ? 0 : 1);
    for (char* p = part; *p != '\0'; ++p) {
        if ((p[0] == '.' && p[1] == '.') || (p[0] == ':' && p[1] == ':')) {
            p[0] = '_';
        } else if (p[0] == '/' || p[0] == ':') {
            p[0] = '\\';
        }
    }
    if (part[0] == '\\') part[0] = '_';
    return true;
}

bool game_files_reachable(Module& m) {
    if (m.game_folder[0] != '\0') return true;
    if (!m.game_folder_refusal_shown) {
        m.game_folder_refusal_shown = true;
        console_print(m, 1, "The game server's file queries are answered NOT_FOUND: no game folder, since %s",
                      m.game_folder_refusal);
    }
    return false;
}

void answer_file_piece(Module& m, HostInterface* host, char* argument) {
    ArgList words(argument, true);
    char requested[kQueryNameLength + 1];
    copy_bounded(requested, words.word(0), kQueryNameLength);
    char answer[kFileAnswerSize];
    char path[LazyFile::kPathCapacity];
    if (!game_files_reachable(m) || !server_file_path(m.platform, m.game_folder, requested, path, sizeof path) ||
        !server_may_read(m, path)) {
        format_bounded(answer, sizeof answer, shared::kPieceDigestNotFoundFormat, requested);
        send_answer(m, host, answer);
        return;
    }
    LazyFile file(m.platform, "rb", "%s", path);
    const long size = file.size(false);
    if (size < 0 || !file.is_open()) {
        format_bounded(answer, sizeof answer, shared::kPieceDigestNotFoundFormat, requested);
        send_answer(m, host, answer);
        return;
    }
    const shared::PieceSpan span =
        shared::piece_digest_span(size, parse_decimal(words.word(1)), parse_decimal(words.word(2)));
    format_bounded(answer, sizeof answer, shared::kPieceDigestFoundFormat, size, span.offset);
    if (size > 0) {
        uint8_t piece[kPieceBufferSize];
        int read = 0;
        if (span.count > 0 && file.seek(span.offset, SeekOrigin::start) == 1) {
            const int got = file.read(piece, static_cast<int>(span.count));
            read = got < 0 ? 0 : got;
            // A file that changed under the query: whole units only.
            if (read < span.count) read -= read % shared::kPieceDigestAlignment;
        }
        append_bounded(answer, sizeof answer, shared::kPieceDigestReadFormat,
                       read < span.length ? shared::kPieceDigestShortRead : "", read);
        if (read > 0) {
            DigestState digest;
            append_bounded(answer, sizeof answer, shared::kPieceDigestDigestFormat,
                           digest_hex(digest_of(digest, piece, size_t(read), 0)));
        }
    }
    send_answer(m, host, answer);
}

}  // namespace kx
