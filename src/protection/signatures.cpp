/*
 * Turns the server's line-based signature text into fixed-size records, held sorted by id, and
 * condenses them into one digest. Each line of a message is trimmed and parsed into a fresh
 * record, then checked against the caps, and it either replaces the record with its id, is
 * inserted in order, or is counted as refused with a short reason. Process records must also pass
 * a budget of distinct questions that outlives both the records and a change of server. Binary
 * search and the summary both rely on the id order that insertion keeps.
 */
#include "protection/signatures.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "util/digest.h"
#include "util/text.h"

namespace kx {

namespace {

constexpr int kMaxLineLength = 255;

// Reads pairs of hex digits; false for odd length, a non-digit or too many.
bool read_hex_bytes(const char* text, size_t length, uint8_t* out, int capacity, int& count) {
    // Everything is checked before the first write, so a refused text leaves out and count as they
    // were.
    if (length == 0 || length % 2 != 0 || length / 2 > size_t(capacity)) return false;
    for (size_t i = 0; i < length; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    count = int(length / 2);
    // Two digits make one byte: "4Fa0" gives 4F, A0 and a count of 2.
    for (int i = 0; i < count; ++i) out[i] = uint8_t(parse_hex(text + 2 * i, 2));
    return true;
}

// The next blank-separated word of a line; empty at its end.
struct Words {
    // Words point into the line itself and have no terminator, so each travels with its length.
    const char* at;
    const char* end;
    bool next(const char*& word, size_t& length) {
        while (at < end && (*at == ' ' || *at == '\t')) ++at;
        word = at;
        while (at < end && *at != ' ' && *at != '\t') ++at;
        length = size_t(at - word);
        return length > 0;
    }
    // The rest of the line without its surrounding blanks.
    void rest(const char*& text, size_t& length) {
        while (at < end && (*at == ' ' || *at == '\t')) ++at;
        // Only the outer blanks go: "  my game.exe \r" yields "my game.exe", which is how names
        // may contain spaces.
        const char* last = end;
        while (last > at && (last[-1] == ' ' || last[-1] == '\t' || last[-1] == '\r')) --last;
        text = at;
        length = size_t(last - at);
        at = end;
    }
};

bool word_is(const char* word, size_t length, const char* expected) {
    // The lengths are compared first, so a mere prefix of a keyword does not match. Case counts.
    return std::strlen(expected) == length && std::strncmp(word, expected, length) == 0;
}

bool valid_name(const char* text, size_t length) {
    // The cap leaves the last byte of Signature::name for the terminator.
    if (length == 0 || length > size_t(shared::kMaxSignatureName)) return false;
    for (size_t i = 0; i < length; ++i) {
        // Unsigned, so that bytes from 128 up, as in UTF-8 names, are not taken for control
        // characters where char is signed.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A file name: no separators, no control characters.
        if (c < 32 || c == '/' || c == '\\') return false;
    }
    return true;
}

// Parses one record line into out; returns null, or why it was refused.
const char* parse_record(const char* line, size_t line_length, Signature& out) {
    if (line_length > size_t(kMaxLineLength)) return "long";
    Words words{line, line + line_length};
    const char* word;
    size_t length;
    if (!words.next(word, length)) return "empty";
    for (size_t i = 0; i < length; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(word[i]))) return "id";
    }
    // Nine digits reach 999999999 at most, which fits an int32_t; a tenth could overflow. They
    // also leave the zeroed tenth byte of id_text as the terminator.
    if (length > 9) return "id";
    char id_text[10] = {};
    std::memcpy(id_text, word, length);
    out.id = parse_decimal(id_text);
    // Catches ids written as zeros only, such as "000".
    if (out.id <= 0) return "id";
    if (!words.next(word, length)) return "kind";
    if (word_is(word, length, shared::kSignatureDigest)) {
        out.kind = SignatureKind::digest;
        int count = 0;
        // The length test demands all 16 bytes; read_hex_bytes alone would accept fewer.
        if (!words.next(word, length) || length != 32 || !read_hex_bytes(word, length, out.digest, 16, count)) {
            return "digest";
        }
        if (words.next(word, length)) return "extra";
        return nullptr;
    }
    const bool process = word_is(word, length, shared::kSignatureProcess);
    if (process || word_is(word, length, shared::kSignatureName)) {
        out.kind = process ? SignatureKind::process : SignatureKind::name;
        // "process digest <MD5> <name>": the program's digest, the name its
        // label. A module without this form reads it as a name that matches
        // nothing, so older clients stay safe.
        Words ahead = words;
        int count = 0;
        // The digest form is tried on a copy of the cursor. If any part fails, words has not moved
        // and the whole rest is the name: "process digest tool" names a process "digest tool".
        if (process && ahead.next(word, length) && word_is(word, length, shared::kSignatureDigest) &&
            ahead.next(word, length) && length == 32 && read_hex_bytes(word, length, out.digest, 16, count)) {
            out.has_digest = true;
            words = ahead;
        }
        words.rest(word, length);
        if (!valid_name(word, length)) return "name";
        std::memcpy(out.name, word, length);
        out.name[length] = '\0';
        return nullptr;
    }
    if (word_is(word, length, shared::kSignaturePattern)) {
        out.kind = SignatureKind::pattern;
        int bytes = 0, masks = 0;
        if (!words.next(word, length) || !read_hex_bytes(word, length, out.pattern, shared::kMaxPatternBytes, bytes)) {
            return "pattern";
        }
        if (!words.next(word, length) || !read_hex_bytes(word, length, out.mask, shared::kMaxPatternBytes, masks) ||
            masks != bytes) {
            return "mask";
        }
        out.length = bytes;
        int anchors = 0;
        for (int i = 0; i < bytes; ++i) {
            // Bits the mask ignores are zeroed: pattern 4F under mask F0 is kept as 40. Patterns
            // that differ only in ignored bits therefore become the same record and summarise
            // alike.
            out.pattern[i] &= out.mask[i];
            // Only fully compared bytes count as anchors; a partial mask such as F0 adds none.
            if (out.mask[i] == 0xFF) ++anchors;
        }
        // A pattern of a few compared bits would be found everywhere.
        if (anchors < shared::kMinPatternAnchors) return "mask";
        words.rest(word, length);
        // A missing module or a lone "-" leaves the name empty, and the summary writes that back
        // as "-".
        if (length > 0 && !(length == 1 && word[0] == '-')) {
            if (!valid_name(word, length)) return "module";
            std::memcpy(out.name, word, length);
            out.name[length] = '\0';
        }
        return nullptr;
    }
    return "kind";
}

// out needs 2 * count + 1 bytes, the last for the terminator.
void hex_of(const uint8_t* bytes, int count, char* out) {
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < count; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * count] = '\0';
}

}  // namespace

SignatureUpdate SignatureList::apply(const char* text, int length) {
    SignatureUpdate update;
    const char* at = text;
    // A null text or a length of zero or less gives an empty range: nothing changes and only the
    // held count is reported.
    const char* end = text + (length > 0 && text != nullptr ? length : 0);
    int line_number = 0;
    while (at < end) {
        const char* stop = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
        if (stop == nullptr) stop = end;
        const char* line = at;
        size_t line_length = size_t(stop - at);
        at = stop + 1;
        // Blank and clear lines are counted too, so a reason's number is the line's place in the
        // message.
        ++line_number;
        // A NUL ends the text: the message's own terminator.
        if (const void* nul = std::memchr(line, '\0', line_length)) {
            line_length = size_t(static_cast<const char*>(nul) - line);
            at = end;
        }
        while (line_length > 0 && (line[line_length - 1] == '\r' || line[line_length - 1] == ' ')) --line_length;
        if (line_length == 0) continue;
        if (line_length == std::strlen(shared::kSignatureClear) &&
            std::strncmp(line, shared::kSignatureClear, line_length) == 0) {
            // Drops what earlier lines of this same message added as well; the lines after it
            // still apply.
            items_.clear();
            continue;
        }
        // A new record for each line, since the parser sets only the fields its kind uses and
        // relies on the defaults for the rest.
        Signature record;
        const char* refused = parse_record(line, line_length, record);
        auto held = std::lower_bound(items_.begin(), items_.end(), record.id,
                                     [](const Signature& s, int32_t id) { return s.id < id; });
        const bool replaces = refused == nullptr && held != items_.end() && held->id == record.id;
        // A replacement does not grow the list, so it is accepted even when the list is full.
        if (refused == nullptr && !replaces && int(items_.size()) >= shared::kMaxSignatures) refused = "full";
        // Comes last because it may spend a name from the budget, which a record refused for
        // another reason must not do. It leaves items_ alone, so held stays valid.
        if (refused == nullptr && record.kind == SignatureKind::process && !take_process_name(record)) {
            refused = "bound";
        }
        if (refused != nullptr) {
            ++update.refused;
            append_bounded(update.reasons, sizeof update.reasons, " %d:%s", line_number, refused);
            continue;
        }
        if (replaces) {
            *held = record;
        } else {
            // held is the first record with a larger id, or the end, so inserting there keeps the
            // order.
            items_.insert(held, record);
        }
    }
    update.held = int(items_.size());
    return update;
}

bool SignatureList::take_process_name(const Signature& record) {
    // The question a record asks: a program by its digest (whatever the
    // label), or a process by its name.
    std::string lower;
    if (record.has_digest) {
        char hex[33];
        hex_of(record.digest, 16, hex);
        // The label is left out, so giving the same program another label asks nothing new.
        lower = std::string("digest ") + hex;
    } else {
        lower = record.name;
    }
    for (char& c : lower) c = ascii_lower(c);
    // Looked up before the caps, so a question already asked passes even when the budget is used
    // up.
    if (std::find(process_names_.begin(), process_names_.end(), lower) != process_names_.end()) return true;
    if (int(process_names_.size()) >= shared::kMaxProcessNamesPerServer ||
        names_this_run_ >= shared::kMaxProcessNamesPerRun) {
        return false;
    }
    process_names_.push_back(std::move(lower));
    // Never lowered, neither when a record is replaced or cleared nor when the server changes.
    ++names_this_run_;
    return true;
}

void SignatureList::forget_server(const char* server) {
    items_.clear();
    // Rejoining the same server drops the records but keeps its names. server must not be null, as
    // it is compared with a std::string.
    if (server_ == server) return;
    if (!server_.empty() && !process_names_.empty()) {
        if (earlier_.size() >= kRememberedServers) earlier_.erase(earlier_.begin());
        // A returning server's entry is taken out below, so a server appears here once at most and
        // the order is that of leaving.
        earlier_.emplace_back(server_, std::move(process_names_));
    }
    // Needed after the move too, which leaves the vector in an unspecified state.
    process_names_.clear();
    server_ = server;
    for (auto it = earlier_.begin(); it != earlier_.end(); ++it) {
        if (it->first == server_) {
            process_names_ = std::move(it->second);
            earlier_.erase(it);
            break;
        }
    }
}

int SignatureList::count(SignatureKind kind) const {
    return int(std::count_if(items_.begin(), items_.end(), [kind](const Signature& s) { return s.kind == kind; }));
}

int SignatureList::longest_pattern() const {
    int longest = 0;
    for (const Signature& s : items_) {
        if (s.kind == SignatureKind::pattern) longest = std::max(longest, s.length);
    }
    return longest;
}

void SignatureList::summary_digest(char out[33]) const {
    DigestState state;
    digest_begin(state, 0);
    // Sized for the longest form, a pattern: two hex strings of 2 * kMaxPatternBytes digits, a
    // name, and 64 for the id and fixed text.
    char line[2 * shared::kMaxPatternBytes * 2 + shared::kMaxSignatureName + 64];
    // Walking in id order makes the digest independent of the order in which the records arrived.
    for (const Signature& s : items_) {
        switch (s.kind) {
            case SignatureKind::digest: {
                char hex[33];
                hex_of(s.digest, 16, hex);
                format_bounded(line, sizeof line, shared::kSignatureLineDigest, int(s.id), hex);
                break;
            }
            case SignatureKind::name:
                format_bounded(line, sizeof line, shared::kSignatureLineName, int(s.id), s.name);
                break;
            case SignatureKind::process:
                if (s.has_digest) {
                    char hex[33];
                    hex_of(s.digest, 16, hex);
                    format_bounded(line, sizeof line, shared::kSignatureLineProcessDigest, int(s.id), hex, s.name);
                } else {
                    format_bounded(line, sizeof line, shared::kSignatureLineProcess, int(s.id), s.name);
                }
                break;
            case SignatureKind::pattern: {
                char bytes[2 * shared::kMaxPatternBytes + 1], mask[2 * shared::kMaxPatternBytes + 1];
                hex_of(s.pattern, s.length, bytes);
                hex_of(s.mask, s.length, mask);
                format_bounded(line, sizeof line, shared::kSignatureLinePattern, int(s.id), bytes, mask,
                               s.name[0] != '\0' ? s.name : "-");
                break;
            }
        }
        digest_add(state, line, std::strlen(line));
    }
    digest_end(state);
    // 32 digits and the terminator.
    std::memcpy(out, digest_hex(state), 33);
}

}  // namespace kx
