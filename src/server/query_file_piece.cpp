// The file piece digest ('N'): size of a file the server names, and the MD5
// of up to 2048 bytes of it. The server may only look inside the directory
// where the module started, whatever its path says.
#include <cstring>

#include "host/console.h"
#include "kestrix/shared_values.h"
#include "server/framing.h"
#include "server/query_answers.h"
#include "util/arg_list.h"
#include "util/digest.h"
#include "util/lazy_file.h"
#include "util/text.h"

namespace kx {

namespace {

constexpr int kFilePieceDelayMs = 5;

void send_answer(Module& m, HostInterface* host, const char* answer) {
    queue_message(m, host, answer, static_cast<int>(std::strlen(answer)) + 1, kFilePieceDelayMs);
    if (m.settings.log_md5_tool != 0) console_print(m, 0, "Sent to server: %s", answer);
}

int32_t clamp(int32_t value, int32_t low, int32_t high) { return value < low ? low : value > high ? high : value; }

}  // namespace

bool server_file_path(const char* start_directory, const char* requested, char* out, size_t size) {
    if (start_directory == nullptr || requested == nullptr || out == nullptr || size == 0) return false;
    const size_t base = std::strlen(start_directory);
    const bool separated = base > 0 && start_directory[base - 1] == '\\';
    if (format_bounded(out, size, "%s%s%s", start_directory, separated ? "" : "\\", requested) < 0) return false;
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

void answer_file_piece(Module& m, HostInterface* host, char* argument) {
    ArgList words(argument, true);
    char requested[kQueryNameLength + 1];
    copy_bounded(requested, words.word(0), kQueryNameLength);
    char answer[kFileAnswerSize];
    char path[LazyFile::kPathCapacity];
    if (!server_file_path(m.start_directory, requested, path, sizeof path) ||
        !m.platform.file_inside(m.start_directory, path)) {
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
    const int32_t asked_offset = parse_decimal(words.word(1));
    const long offset = asked_offset < 0 ? 0 : asked_offset - asked_offset % shared::kPieceDigestAlignment;
    format_bounded(answer, sizeof answer, shared::kPieceDigestFoundFormat, size, offset);
    if (size > 0) {
        const int length =
            clamp(parse_decimal(words.word(2)), shared::kPieceDigestMinLength, shared::kPieceDigestMaxLength);
        uint8_t piece[shared::kPieceDigestMaxLength];
        const int got = file.seek(offset, SeekOrigin::start) == 1 ? file.read(piece, length) : 0;
        const int read = got > 0 ? got : 0;
        append_bounded(answer, sizeof answer, shared::kPieceDigestReadFormat,
                       read < length ? shared::kPieceDigestShortRead : "", read);
        if (read > 0) {
            DigestState digest;
            append_bounded(answer, sizeof answer, shared::kPieceDigestDigestFormat,
                           digest_hex(digest_of(digest, piece, size_t(read), 0)));
        }
    }
    send_answer(m, host, answer);
}

}  // namespace kx
