// The registered-names file: a heading, then one line per name. With a key
// (kx_RegNamePw) the heading is the MD5 of the key and every byte of the
// file is XORed with the key, position p with key character p mod length.
#include <cstring>
#include <vector>

#include "commands/registered_name_state.h"
#include "commands/registered_names.h"
#include "host/console.h"
#include "host/saved_file.h"
#include "util/arg_list.h"
#include "util/file_name.h"
#include "util/lazy_file.h"
#include "util/text.h"

namespace kx {

namespace {

constexpr char kPlainHeading[] = "KX_REGNAMES\r\n\x1A";
constexpr size_t kPlainHeadingLength = sizeof kPlainHeading - 1;  // 14
constexpr const char* kKeyHeadingFormat = "%s\r\n";
constexpr int kLineSize = 256;
constexpr int kWordsPerRound = 99;  // 33 names of three words

class Scrambler {
public:
    explicit Scrambler(const char* key) : key_(key), length_(std::strlen(key)) {}
    void apply(char* bytes, size_t n) {
        if (length_ == 0) return;
        for (size_t i = 0; i < n; ++i, ++position_) bytes[i] = static_cast<char>(bytes[i] ^ key_[position_ % length_]);
    }

private:
    const char* key_;
    size_t length_;
    size_t position_ = 0;
};

// The 32 digits that open a file scrambled with key.
const char* key_digits(DigestState& digest, const char* key) {
    return digest_hex(digest_of(digest, key, std::strlen(key), 0));
}

enum class FileName { plain, empty, refused };

// The setting names a file, never a path: only a plain name directly in
// the home directory is read or written. An empty name means no file.
FileName check_file_name(Module& m, const char* path) {
    const size_t home = std::strlen(m.home_directory);
    if (path == nullptr || std::strncmp(path, m.home_directory, home) != 0) return FileName::refused;
    const char* name = path + home;
    if (name[0] == '\0') return FileName::empty;
    return is_plain_file_name(name) ? FileName::plain : FileName::refused;
}

// Adds the names of text, three words each, in rounds of 33 names: the word
// list holds 100 words, so each round starts again behind the last word used.
void add_names_of(Module& m, char* text) {
    char* rest = text;
    for (;;) {
        size_t next = 0;
        bool more = false;
        {
            ArgList words(rest, true);
            if (words.count() == 0) return;
            more = words.count() > kWordsPerRound;
            const int used = more ? kWordsPerRound : words.count();
            for (int i = 0; i < used; i += 3) {
                add_registered_name(m, m.host, words.word(i), words.word(i + 1), words.word(i + 2), 0);
            }
            if (more) next = size_t(words.word(used - 1) - rest) + size_t(words.length(used - 1));
        }
        if (!more) return;
        // Past the last word used and the one character that ended it.
        if (rest[next] != '\0') ++next;
        rest += next;
    }
}

}  // namespace

void load_registered_names(Module& m, const char* path, int clear) {
    if (clear != 0) m.registered_names.names.set_count(0);
    const FileName name = check_file_name(m, path);
    if (name == FileName::refused) console_print(m, 0, "Cannot load %s - Invalid File Name", path != nullptr ? path : "");
    if (name != FileName::plain) return;
    LazyFile file(m.platform, "rb", "%s", path);
    const long size = file.size(false);
    if (size <= 0) return;
    if (size > kMaxRegisteredNamesFile) {
        console_print(m, 0, "Cannot load %s - File Too Large", path);
        return;
    }
    std::vector<char> text(size_t(size) + 1, '\0');
    const int got = file.read(text.data(), static_cast<int>(size));
    if (got <= 0) return;
    text[size_t(got)] = '\0';

    const char* key = m.settings.reg_name_password;
    char* body;
    if (key[0] != '\0') {
        Scrambler(key).apply(text.data(), size_t(got));
        DigestState digest;
        if (size_t(got) < kDigestHexLength || std::memcmp(text.data(), key_digits(digest, key), kDigestHexLength) != 0) {
            console_print(m, 0, "Cannot load %s - Invalid RegNamePw", path);
            return;
        }
        body = text.data() + kDigestHexLength;
    } else {
        if (size_t(got) < kPlainHeadingLength || std::memcmp(text.data(), kPlainHeading, kPlainHeadingLength) != 0) {
            console_print(m, 0, "Cannot load %s - Header Missing", path);
            return;
        }
        body = text.data() + kPlainHeadingLength;
    }
    add_names_of(m, body);
}

void save_registered_names(Module& m, const char* path) {
    const FileName name = check_file_name(m, path);
    if (name == FileName::refused) console_print(m, 0, "Cannot write %s - Invalid File Name", path != nullptr ? path : "");
    const bool allowed = name == FileName::plain;
    FileText file;
    const char* key = m.settings.reg_name_password;
    Scrambler scrambler(key);
    auto write = [&](char* bytes, size_t n) {
        scrambler.apply(bytes, n);
        file.append(bytes, n);
    };

    char line[kLineSize];
    if (key[0] != '\0') {
        DigestState digest;
        const int n = format_bounded(line, sizeof line, kKeyHeadingFormat, key_digits(digest, key));
        write(line, size_t(n));
    } else {
        std::memcpy(line, kPlainHeading, kPlainHeadingLength);
        write(line, kPlainHeadingLength);
    }
    int count = 0;
    const RecordList& names = m.registered_names.names;
    for (int32_t i = 0; i < names.count(); ++i) {
        const auto* name = static_cast<const RegisteredName*>(names.at(i));
        if (name->match[0] == '\0') continue;
        format_bounded(line, sizeof line, "\"%s\" \"%s\" %s\r\n", name->match, name->password,
                       name->kind == kRegisteredFull ? "Full" : "Partial");
        write(line, std::strlen(line));
        ++count;
    }
    // A file that could not be replaced keeps its old names and is not
    // reported as written.
    if (!allowed || save_file(m, path, file)) {
        console_print(m, 0, "%d Registered Name Record%s written to %s", count, count == 1 ? "" : "s",
                      path != nullptr ? path : "");
    }
    send_registered_names(m, m.host);
}

}  // namespace kx
