#include "kxpeer/answers.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "kestrix/shared_values.h"
#include "kxpeer/messages.h"
#include "util/digest.h"

namespace kx::peer {

namespace {

// The text of a message that ends in its only NUL.
std::optional<std::string> text_of(const Bytes& message) {
    if (message.empty() || message.back() != 0) return std::nullopt;
    std::string text(message.begin(), message.end() - 1);
    if (text.find('\0') != std::string::npos) return std::nullopt;
    return text;
}

// The text after a two-letter prefix such as "BN".
std::optional<std::string> after_prefix(const Bytes& message, const char* prefix) {
    auto text = text_of(message);
    if (!text || text->compare(0, 2, prefix) != 0) return std::nullopt;
    return text->substr(2);
}

bool all_digits(const std::string& text) {
    return !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos;
}

// A run of at most ten digits as a number no greater than `limit`; the
// client never writes more, and a hostile text must not throw.
template <typename T>
std::optional<T> decimal(const std::string& text, T limit = std::numeric_limits<T>::max()) {
    if (!all_digits(text)) return std::nullopt;
    unsigned long long value = 0;
    for (char c : text) value = value * 10 + unsigned(c - '0');
    if (value > static_cast<unsigned long long>(limit)) return std::nullopt;
    return static_cast<T>(value);
}

bool is_hex_digest(const std::string& text) {
    return text.size() == 32 && text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

std::vector<std::string> split_blanks(const std::string& text) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// The count line "[...]" at the end of a search answer: its number when the
// client's own format, with the plural it uses, gives exactly that text.
std::optional<int> count_line(const std::string& line, const char* format, const char* plural) {
    if (line.size() < 2 || line[0] != '[') return std::nullopt;
    const size_t digits = line.find_first_not_of("0123456789", 1);
    const std::string number = line.substr(1, digits - 1);
    const auto parsed = decimal<int>(number);
    if (!parsed) return std::nullopt;
    const int n = *parsed;
    char expected[128];
    std::snprintf(expected, sizeof expected, format, n, n == 1 ? "" : plural);
    if (line != expected) return std::nullopt;
    return n;
}

const char* const kNotFound = " NOT_FOUND";

bool ends_with(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

}  // namespace

std::optional<CvarReport> parse_cvar_report(const Bytes& message) {
    auto text = text_of(message);
    if (!text || text->empty()) return std::nullopt;
    const uint8_t kind = static_cast<uint8_t>((*text)[0]);
    if (kind != shared::kCvarReportKind && kind != shared::kCvarViolationReportKind) return std::nullopt;
    const std::string body = text->substr(1);
    const std::string separator = " = \"";
    CvarReport report;
    report.violation_report = kind == shared::kCvarViolationReportKind;
    size_t rest;
    if (!body.empty() && body[0] == '"') {
        const size_t close = body.find('"', 1);
        if (close == std::string::npos) return std::nullopt;
        report.name = body.substr(1, close - 1);
        if (report.name.find(' ') == std::string::npos) return std::nullopt;  // quoted only with a blank
        rest = close + 1;
    } else {
        rest = body.find(separator);
        if (rest == std::string::npos) return std::nullopt;
        report.name = body.substr(0, rest);
        if (report.name.find(' ') != std::string::npos) return std::nullopt;
    }
    if (body.compare(rest, separator.size(), separator) != 0 || body.size() < rest + separator.size() + 1 ||
        body.back() != '"') {
        return std::nullopt;
    }
    report.value = body.substr(rest + separator.size(), body.size() - rest - separator.size() - 1);
    return report;
}

std::optional<BindingList> parse_binding_list(const Bytes& message) {
    auto text = text_of(message);
    if (!text || text->empty() || uint8_t((*text)[0]) != shared::kBindingListKind) return std::nullopt;
    const std::string body = text->substr(1);
    const size_t last = body.rfind('[');
    if (last == std::string::npos) return std::nullopt;
    const auto count = count_line(body.substr(last), shared::kBindingCountFormat, "es");
    if (!count) return std::nullopt;
    BindingList list;
    list.count = *count;
    std::string region = body.substr(0, last);
    while (!region.empty()) {
        if (region[0] != '[') return std::nullopt;
        // An entry ends at "] " before the next entry or the end; a command
        // may hold brackets of its own.
        size_t end = region.find("] ");
        while (end != std::string::npos && end + 2 < region.size() && region[end + 2] != '[') {
            end = region.find("] ", end + 1);
        }
        if (end == std::string::npos) return std::nullopt;
        const std::string entry = region.substr(1, end - 1);
        const size_t equals = entry.find(" = ");
        if (equals == std::string::npos) return std::nullopt;
        list.bindings.emplace_back(entry.substr(0, equals), entry.substr(equals + 3));
        region.erase(0, end + 2);
    }
    if (int(list.bindings.size()) > list.count) return std::nullopt;
    return list;
}

std::optional<NameList> parse_name_list(const Bytes& message) {
    auto text = text_of(message);
    if (!text || text->empty() || uint8_t((*text)[0]) != shared::kNameListKind) return std::nullopt;
    const std::string body = text->substr(1);
    const size_t last = body.rfind('[');
    if (last == std::string::npos) return std::nullopt;
    NameList list;
    const std::string line = body.substr(last);
    if (auto n = count_line(line, shared::kCvarMatchCountFormat, "es")) {
        list.kind = NameListKind::cvar_matches;
        list.count = *n;
    } else if (auto u = count_line(line, shared::kUserCvarCountFormat, "s")) {
        list.kind = NameListKind::user_cvars;
        list.count = *u;
    } else if (auto c = count_line(line, shared::kChangedCvarCountFormat, "s")) {
        list.kind = NameListKind::changed_cvars;
        list.count = *c;
    } else {
        return std::nullopt;
    }
    std::string region = body.substr(0, last);
    while (!region.empty()) {
        if (region[0] != '"') return std::nullopt;
        // A name ends at the quote and blank before the next name or the end.
        size_t end = region.find("\" ", 1);
        while (end != std::string::npos && end + 2 < region.size() && region[end + 2] != '"') {
            end = region.find("\" ", end + 1);
        }
        if (end == std::string::npos) return std::nullopt;
        list.names.push_back(region.substr(1, end - 1));
        region.erase(0, end + 2);
    }
    if (int(list.names.size()) > list.count) return std::nullopt;
    return list;
}

std::optional<FilePieceAnswer> parse_file_piece_answer(const Bytes& message) {
    auto rest = after_prefix(message, "BN");
    if (!rest) return std::nullopt;
    FilePieceAnswer answer;
    if (ends_with(*rest, kNotFound)) {
        answer.path = rest->substr(0, rest->size() - std::strlen(kNotFound));
        return answer;
    }
    const std::vector<std::string> words = split_blanks(*rest);
    if (words.size() < 2) return std::nullopt;
    const auto size = decimal<long>(words[0]);
    const auto offset = decimal<long>(words[1]);
    if (!size || !offset) return std::nullopt;
    answer.found = true;
    answer.size = *size;
    answer.offset = *offset;
    size_t i = 2;
    if (answer.size > 0) {
        if (i < words.size() && " " + words[i] == shared::kPieceDigestShortRead) {
            answer.short_read = true;
            ++i;
        }
        const auto bytes_read = i < words.size() ? decimal<int>(words[i++]) : std::nullopt;
        if (!bytes_read) return std::nullopt;
        answer.bytes_read = *bytes_read;
        if (answer.bytes_read > 0) {
            if (i >= words.size() || !is_hex_digest(words[i])) return std::nullopt;
            answer.digest = words[i++];
        }
    }
    if (i != words.size()) return std::nullopt;
    return answer;
}

FilePieceAnswer expected_file_piece(const Bytes& file, long offset, long length) {
    const long size = static_cast<long>(file.size());
    const shared::PieceSpan span = shared::piece_digest_span(size, offset, length);
    FilePieceAnswer answer;
    answer.found = true;
    answer.size = size;
    answer.offset = span.offset;
    if (size == 0) return answer;
    answer.bytes_read = static_cast<int>(span.count);
    answer.short_read = span.count < span.length;
    if (span.count > 0) {
        DigestState state;
        answer.digest = digest_hex(digest_of(state, file.data() + span.offset, size_t(span.count), 0));
    }
    return answer;
}

std::optional<HostFileAnswer> parse_host_file_answer(const Bytes& message) {
    auto rest = after_prefix(message, "BU");
    if (!rest) return std::nullopt;
    HostFileAnswer answer;
    if (ends_with(*rest, kNotFound)) {
        answer.name = rest->substr(0, rest->size() - std::strlen(kNotFound));
        return answer;
    }
    const size_t number_at = rest->rfind(' ');
    if (number_at == std::string::npos || number_at == 0) return std::nullopt;
    const size_t digest_at = rest->rfind(' ', number_at - 1);
    if (digest_at == std::string::npos || digest_at == 0) return std::nullopt;
    std::string number = rest->substr(number_at + 1);
    const bool negative = !number.empty() && number[0] == '-';
    const auto magnitude = decimal<long>(negative ? number.substr(1) : number);
    if (!magnitude) return std::nullopt;
    answer.found = true;
    answer.name = rest->substr(0, digest_at);
    answer.digest = rest->substr(digest_at + 1, number_at - digest_at - 1);
    answer.number = negative ? -*magnitude : *magnitude;
    return answer;
}

std::optional<uint32_t> parse_number_answer(const Bytes& message) {
    auto rest = after_prefix(message, "BK");
    if (!rest) return std::nullopt;
    return decimal<uint32_t>(*rest);
}

std::optional<int32_t> parse_last_check_status(const Bytes& message) {
    char prefix[8];
    const int n = std::snprintf(prefix, sizeof prefix, shared::kLastCheckStatusFormat, shared::kLastCheckStatusKind,
                                shared::kLastCheckStatusSubkind);
    if (n <= 0 || message.size() != size_t(n) + 4 || std::memcmp(message.data(), prefix, size_t(n)) != 0) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t{message[size_t(n + i)]} << (8 * i);
    return static_cast<int32_t>(value);
}

std::optional<int> parse_random_status(const Bytes& message) {
    const auto status = parse_status_reply(message);
    if (!status || *status < shared::kRandomStatusBase ||
        *status >= shared::kRandomStatusBase + shared::kRandomStatusSpread) {
        return std::nullopt;
    }
    return status;
}

std::optional<int> parse_cvar_list_request(const Bytes& message) {
    auto text = text_of(message);
    if (!text) return std::nullopt;
    char prefix[8];
    const int n = std::snprintf(prefix, sizeof prefix, "%c%c", shared::kCvarListRequestKind,
                                shared::kCvarListRequestSubkind);
    if (text->compare(0, size_t(n), prefix) != 0) return std::nullopt;
    const std::string number = text->substr(size_t(n));
    const auto parsed = decimal<int>(number);
    if (!parsed) return std::nullopt;
    const int progress = *parsed;
    char expected[32];
    std::snprintf(expected, sizeof expected, shared::kCvarListRequestFormat, shared::kCvarListRequestKind,
                  shared::kCvarListRequestSubkind, progress);
    if (*text != expected) return std::nullopt;
    return progress;
}

std::optional<std::vector<RegisteredNameEntry>> parse_registered_names(const Bytes& message) {
    auto text = text_of(message);
    if (!text || text->size() < 2 || uint8_t((*text)[0]) != shared::kRegisteredNamesKind) return std::nullopt;
    std::vector<RegisteredNameEntry> names;
    std::string rest = text->substr(1);
    while (!rest.empty()) {
        // "match" "digest" kind, and a blank: the match may hold quotes of
        // its own, so it ends where a quoted digest follows.
        if (rest[0] != '"') return std::nullopt;
        size_t end = rest.find("\" \"", 1);
        while (end != std::string::npos &&
               !(end + 3 + 32 < rest.size() && is_hex_digest(rest.substr(end + 3, 32)) && rest[end + 35] == '"')) {
            end = rest.find("\" \"", end + 1);
        }
        if (end == std::string::npos) return std::nullopt;
        RegisteredNameEntry entry;
        entry.match = rest.substr(1, end - 1);
        entry.digest = rest.substr(end + 3, 32);
        const size_t kind_at = end + 36;
        if (kind_at >= rest.size() || rest[end + 35 + 1] != ' ') return std::nullopt;
        const size_t kind_end = rest.find(' ', kind_at + 1);
        if (kind_end == std::string::npos) return std::nullopt;
        const std::string kind = rest.substr(kind_at + 1, kind_end - kind_at - 1);
        const auto parsed_kind = decimal<int>(kind);
        if (!parsed_kind) return std::nullopt;
        entry.kind = *parsed_kind;
        names.push_back(std::move(entry));
        rest.erase(0, kind_end + 1);
    }
    return names;
}

std::string registered_name_digest(const std::string& password) {
    DigestState state;
    return digest_hex(digest_of(state, password.data(), password.size(), shared::kRegisteredNameSeed));
}

}  // namespace kx::peer
