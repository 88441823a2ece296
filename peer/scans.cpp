#include "kxpeer/scans.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "kestrix/shared_values.h"
#include "kxpeer/messages.h"
#include "util/digest.h"

namespace kx::peer {

namespace {

std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

Bytes query(char selector, const std::string& argument = {}) {
    return server_query(std::string(1, selector) + argument);
}

// The text of a message of kind 66 or 86 and the selector; nothing else.
std::optional<std::string> body(const Bytes& message, uint8_t kind, char selector) {
    // The client ends every text with its only NUL, after the selector (which
    // a hostile client may make a NUL too).
    if (message.size() < 3 || message[0] != kind || char(message[1]) != selector) return std::nullopt;
    if (message.back() != 0) return std::nullopt;
    std::string text(message.begin() + 2, message.end() - 1);
    if (text.find('\0') != std::string::npos) return std::nullopt;
    return text;
}

// A result of the selector that is not "busy".
std::optional<std::string> result_of(const Bytes& message, char selector) {
    auto text = body(message, shared::kScanAnswerKind, selector);
    if (!text || *text == shared::kScanBusy) return std::nullopt;
    return text;
}

// Reads whole numbers from text; false unless all of them and nothing
// else but blanks and the rest (when rest is given) are there.
bool read_numbers(const std::string& text, std::vector<long long*> numbers, std::string* rest = nullptr) {
    std::istringstream in(text);
    for (long long* n : numbers) {
        if (!(in >> *n)) return false;
    }
    std::string tail;
    std::getline(in, tail);
    if (rest != nullptr) {
        if (!tail.empty() && tail[0] == ' ') tail.erase(0, 1);
        *rest = tail;
        return true;
    }
    return tail.find_first_not_of(' ') == std::string::npos;
}

bool is_digest(const std::string& text) {
    if (text == "-") return true;
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit((unsigned char)c); });
}

// "<size> <digest> <path>", the path marked with '*' when the loader does not list it.
std::optional<ModuleEntry> module_entry(const std::string& line) {
    ModuleEntry entry;
    std::istringstream in(line);
    unsigned long long size = 0;
    if (!(in >> size >> entry.digest) || !is_digest(entry.digest)) return std::nullopt;
    std::string path;
    std::getline(in, path);
    if (path.size() < 2 || path[0] != ' ') return std::nullopt;
    path.erase(0, 1);
    if (path[0] == '*') {
        entry.listed_by_loader = false;
        path.erase(0, 1);
    }
    entry.size = size;
    if (path == shared::kOwnAgentName) {
        entry.own_agent = true;
        path.clear();
    }
    entry.path = path;
    return entry;
}

// The rest of a result, a module on each line: exactly listed of them.
bool module_lines(std::istringstream& lines, long long listed, std::vector<ModuleEntry>& modules) {
    for (std::string line; std::getline(lines, line);) {
        const auto entry = module_entry(line);
        if (!entry) return false;
        modules.push_back(*entry);
    }
    return modules.size() == size_t(listed);
}

}  // namespace

ScanSignature digest_signature(int id, const std::string& digest_hex) {
    ScanSignature s;
    s.kind = ScanSignature::Kind::digest;
    s.id = id;
    s.digest_hex = upper(digest_hex);
    return s;
}

ScanSignature digest_signature_of(int id, const Bytes& file) { return digest_signature(id, md5_hex(file)); }

ScanSignature name_signature(int id, const std::string& name) {
    ScanSignature s;
    s.kind = ScanSignature::Kind::name;
    s.id = id;
    s.name = name;
    return s;
}

ScanSignature process_signature(int id, const std::string& name) {
    ScanSignature s;
    s.kind = ScanSignature::Kind::process;
    s.id = id;
    s.name = name;
    return s;
}

ScanSignature program_signature(int id, const std::string& name, const std::string& digest_hex) {
    ScanSignature s = process_signature(id, name);
    s.digest_hex = upper(digest_hex);
    return s;
}

ScanSignature program_signature_of(int id, const std::string& name, const Bytes& program) {
    return program_signature(id, name, md5_hex(program));
}

ScanSignature pattern_signature(int id, const Bytes& pattern, const Bytes& mask, const std::string& module) {
    ScanSignature s;
    s.kind = ScanSignature::Kind::pattern;
    s.id = id;
    s.pattern = pattern;
    s.mask = mask;
    s.name = module;
    return s;
}

std::optional<ScanSignature> pattern_signature_from_text(int id, const std::string& text, const std::string& module) {
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits += c;
    }
    if (digits.empty() || digits.size() % 2 != 0) return std::nullopt;
    Bytes pattern, mask;
    for (size_t i = 0; i < digits.size(); i += 2) {
        const std::string pair = digits.substr(i, 2);
        if (pair == "??") {
            pattern.push_back(0);
            mask.push_back(0);
            continue;
        }
        if (!std::isxdigit((unsigned char)pair[0]) || !std::isxdigit((unsigned char)pair[1])) return std::nullopt;
        pattern.push_back(uint8_t(std::strtoul(pair.c_str(), nullptr, 16)));
        mask.push_back(0xFF);
    }
    return pattern_signature(id, pattern, mask, module);
}

std::string signature_line(const ScanSignature& s) {
    const std::string id = std::to_string(s.id);
    switch (s.kind) {
        case ScanSignature::Kind::digest: return id + " " + shared::kSignatureDigest + " " + upper(s.digest_hex);
        case ScanSignature::Kind::name: return id + " " + shared::kSignatureName + " " + s.name;
        case ScanSignature::Kind::process:
            if (!s.digest_hex.empty()) {
                return id + " " + shared::kSignatureProcess + " " + shared::kSignatureDigest + " " +
                       upper(s.digest_hex) + " " + s.name;
            }
            return id + " " + shared::kSignatureProcess + " " + s.name;
        case ScanSignature::Kind::pattern: {
            // The client keeps the compared bits only.
            Bytes kept = s.pattern;
            for (size_t i = 0; i < kept.size() && i < s.mask.size(); ++i) kept[i] &= s.mask[i];
            return id + " " + shared::kSignaturePattern + " " + hex(kept) + " " + hex(s.mask) + " " +
                   (s.name.empty() ? "-" : s.name);
        }
    }
    return id;
}

std::vector<Bytes> signature_messages(const std::vector<ScanSignature>& signatures, bool clear_first) {
    std::vector<Bytes> messages;
    std::string text = clear_first ? std::string(shared::kSignatureClear) + "\n" : std::string();
    // 'S', the text and its NUL.
    const size_t room = size_t(shared::kMaxMessageLength) - 2;
    for (const ScanSignature& s : signatures) {
        const std::string line = signature_line(s) + "\n";
        if (text.size() + line.size() > room && !text.empty()) {
            messages.push_back(text_message(shared::kServerScanSignatures, text));
            text.clear();
        }
        text += line;
    }
    if (!text.empty()) messages.push_back(text_message(shared::kServerScanSignatures, text));
    return messages;
}

std::string signature_list_digest(const std::vector<ScanSignature>& signatures) {
    std::map<int, const ScanSignature*> held;
    for (const ScanSignature& s : signatures) held[s.id] = &s;
    DigestState state;
    digest_begin(state, 0);
    for (const auto& [id, s] : held) {
        const std::string line = signature_line(*s) + "\n";
        digest_add(state, line.data(), line.size());
    }
    digest_end(state);
    return digest_hex(state);
}

Bytes module_scan_query() { return query(shared::kScanModules); }
Bytes module_list_query(int from) { return query(shared::kScanModuleList, std::to_string(from)); }
Bytes memory_scan_query() { return query(shared::kScanMemory); }
Bytes tracer_query() { return query(shared::kScanTracer); }
Bytes preload_query() { return query(shared::kScanPreload); }
Bytes code_diff_query() { return query(shared::kScanCodeDiff); }
Bytes writable_code_query() { return query(shared::kScanWritableCode); }
Bytes process_scan_query() { return query(shared::kScanProcesses); }
Bytes driver_query() { return query(shared::kScanDriver); }
Bytes interposed_query(const std::vector<std::string>& functions) {
    std::string names;
    for (const std::string& name : functions) names += (names.empty() ? "" : " ") + name;
    return query(shared::kScanInterposed, names);
}
Bytes full_scan_query() { return query(shared::kScanAll); }
Bytes module_facts_query(const std::string& file_name) { return query(shared::kScanModuleFacts, file_name); }
Bytes signature_summary_query() { return query(shared::kScanSignatureSummary); }
Bytes memory_digest_query(uint64_t offset, int length, const std::string& module) {
    char text[48];
    std::snprintf(text, sizeof text, "%" PRIx64 " %d", offset, length);
    return query(shared::kScanMemoryDigest, module.empty() ? std::string(text) : text + (" " + module));
}
Bytes drive_fingerprint_query(const std::string& server_key) { return query(shared::kScanDriveText, server_key); }
Bytes drive_digest_query(const std::string& server_key) { return query(shared::kScanDriveDigest, server_key); }
Bytes folder_query(const std::string& folder) { return query(shared::kScanFolder, folder); }

std::optional<ScanFinding> parse_scan_finding(const Bytes& message) {
    if (message.size() < 2 || message[0] != shared::kScanFindingKind) return std::nullopt;
    const auto text = body(message, shared::kScanFindingKind, char(message[1]));
    if (!text) return std::nullopt;
    ScanFinding finding;
    finding.selector = char(message[1]);
    std::istringstream in(*text);
    if (!(in >> finding.signature_id >> finding.kind) || finding.signature_id < 0) return std::nullopt;
    std::getline(in, finding.detail);
    if (!finding.detail.empty() && finding.detail[0] == ' ') finding.detail.erase(0, 1);
    return finding;
}

std::optional<PatternFinding> parse_pattern_finding(const ScanFinding& finding) {
    if (finding.kind != shared::kFindingPattern) return std::nullopt;
    const size_t blank = finding.detail.find(' ');
    if (blank == 0 || blank == std::string::npos || blank + 1 == finding.detail.size()) return std::nullopt;
    const std::string offset = finding.detail.substr(0, blank);
    char* end = nullptr;
    PatternFinding found;
    found.offset = std::strtoull(offset.c_str(), &end, 16);
    if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(offset[0]))) return std::nullopt;
    found.module = finding.detail.substr(blank + 1);
    return found;
}

std::optional<ProgramFinding> parse_program_finding(const ScanFinding& finding) {
    if (finding.kind != shared::kFindingProgram) return std::nullopt;
    const size_t blank = finding.detail.find(' ');
    if (blank != 32 || blank + 1 == finding.detail.size()) return std::nullopt;
    ProgramFinding found{finding.detail.substr(0, 32), finding.detail.substr(33)};
    if (found.digest == "-" || !is_digest(found.digest)) return std::nullopt;
    return found;
}

namespace {

// "<offset hex> <bytes> <path>".
std::optional<CodeDifference> code_difference(const std::string& text) {
    std::istringstream in(text);
    std::string offset;
    unsigned long long bytes = 0;
    if (!(in >> offset) || !std::all_of(offset.begin(), offset.end(), [](char c) { return std::isxdigit((unsigned char)c); }) ||
        offset.size() > 16 || !(in >> bytes) || bytes == 0 || in.get() != ' ') {
        return std::nullopt;
    }
    CodeDifference difference;
    difference.offset = std::strtoull(offset.c_str(), nullptr, 16);
    difference.bytes = bytes;
    std::getline(in, difference.module);
    if (difference.module.empty()) return std::nullopt;
    return difference;
}

}  // namespace

std::optional<CodeDifference> parse_code_finding(const ScanFinding& finding) {
    if (finding.kind != shared::kFindingCode) return std::nullopt;
    return code_difference(finding.detail);
}

std::optional<SignatureAnswer> parse_signature_answer(const Bytes& message) {
    const auto text = body(message, shared::kScanAnswerKind, shared::kScanSignatureAnswer);
    if (!text) return std::nullopt;
    SignatureAnswer answer;
    std::istringstream in(*text);
    if (!(in >> answer.held >> answer.refused)) return std::nullopt;
    std::string reason;
    while (in >> reason) {
        const size_t colon = reason.find(':');
        if (colon == std::string::npos) return std::nullopt;
        answer.reasons.emplace_back(std::atoi(reason.c_str()), reason.substr(colon + 1));
    }
    return answer;
}

std::optional<ScanResult> parse_scan_result(const Bytes& message) {
    if (message.size() < 2 || message[0] != shared::kScanAnswerKind) return std::nullopt;
    const char selector = char(message[1]);
    if (std::find(std::begin(shared::kScanSelectors), std::end(shared::kScanSelectors), selector) ==
        std::end(shared::kScanSelectors)) {
        return std::nullopt;
    }
    const auto text = body(message, shared::kScanAnswerKind, selector);
    if (!text) return std::nullopt;
    return ScanResult{selector, *text, *text == shared::kScanBusy};
}

std::optional<ModuleScanResult> parse_module_scan_result(const Bytes& message) {
    const auto text = result_of(message, shared::kScanModules);
    long long modules = 0, findings = 0;
    if (!text || !read_numbers(*text, {&modules, &findings})) return std::nullopt;
    return ModuleScanResult{int(modules), int(findings)};
}

std::optional<ModuleList> parse_module_list(const Bytes& message) {
    const auto text = result_of(message, shared::kScanModuleList);
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    std::string head;
    std::getline(lines, head);
    long long outside = 0, from = 0, listed = 0;
    if (!read_numbers(head, {&outside, &from, &listed})) return std::nullopt;
    ModuleList list{int(outside), int(from), {}};
    if (!module_lines(lines, listed, list.modules)) return std::nullopt;
    return list;
}

std::optional<ModuleFacts> parse_module_facts(const Bytes& message) {
    const auto text = result_of(message, shared::kScanModuleFacts);
    if (!text) return std::nullopt;
    ModuleFacts facts;
    const std::string not_found = std::string(shared::kScanNotFound) + " ";
    if (text->compare(0, not_found.size(), not_found) == 0) {
        facts.name = text->substr(not_found.size());
        return facts;
    }
    const auto entry = module_entry(*text);
    if (!entry) return std::nullopt;
    facts.found = true;
    facts.module = *entry;
    return facts;
}

std::optional<MemoryScanResult> parse_memory_scan_result(const Bytes& message) {
    const auto text = result_of(message, shared::kScanMemory);
    long long regions = 0, bytes = 0, findings = 0;
    if (!text || !read_numbers(*text, {&regions, &bytes, &findings})) return std::nullopt;
    return MemoryScanResult{int(regions), uint64_t(bytes), int(findings)};
}

std::optional<TracerResult> parse_tracer_result(const Bytes& message) {
    const auto text = result_of(message, shared::kScanTracer);
    long long state = 0, dumpable = 0, restriction = 0;
    if (!text || !read_numbers(*text, {&state, &dumpable, &restriction})) return std::nullopt;
    if (state < -1 || state > 2 || dumpable < -1 || dumpable > 2 || restriction < -1 || restriction > 3) {
        return std::nullopt;
    }
    return TracerResult{int(state), int(dumpable), int(restriction)};
}
std::optional<PreloadList> parse_preload_result(const Bytes& message) {
    const auto text = result_of(message, shared::kScanPreload);
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    std::string head;
    std::getline(lines, head);
    long long preloaded = 0, listed = 0;
    if (!read_numbers(head, {&preloaded, &listed}) || listed < 0 || listed > preloaded) return std::nullopt;
    PreloadList list{int(preloaded), {}};
    if (!module_lines(lines, listed, list.modules)) return std::nullopt;
    return list;
}

std::optional<CodeDiffResult> parse_code_diff_result(const Bytes& message) {
    const auto text = result_of(message, shared::kScanCodeDiff);
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    std::string head;
    std::getline(lines, head);
    long long modules = 0, differing = 0, skipped = 0;
    if (!read_numbers(head, {&modules, &differing, &skipped}) || differing < 0 || skipped < 0 ||
        differing + skipped > modules || modules > INT32_MAX) {
        return std::nullopt;
    }
    CodeDiffResult result{int(modules), int(differing), int(skipped), {}, {}};
    static const char* const reasons[] = {"unreadable", "large", "textrel", "relocations", "malformed", "memory",
                                           "writable"};
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 2, "- ") == 0) {
            const size_t blank = line.find(' ', 2);
            if (blank == std::string::npos || blank + 1 == line.size()) return std::nullopt;
            CodeNotCompared entry{line.substr(2, blank - 2), line.substr(blank + 1)};
            if (std::find(std::begin(reasons), std::end(reasons), entry.reason) == std::end(reasons)) return std::nullopt;
            result.not_compared.push_back(entry);
            continue;
        }
        // The differing modules come first.
        const auto difference = code_difference(line);
        if (!difference || !result.not_compared.empty()) return std::nullopt;
        result.listed.push_back(*difference);
    }
    if (result.listed.size() > size_t(differing) || result.not_compared.size() > size_t(skipped)) return std::nullopt;
    return result;
}

std::optional<UnbackedCode> parse_writable_code_result(const Bytes& message) {
    const auto text = result_of(message, shared::kScanWritableCode);
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    std::string head;
    std::getline(lines, head);
    long long regions = 0, writable = 0;
    if (!read_numbers(head, {&regions, &writable}) || regions < 0 || writable < 0 || writable > regions) {
        return std::nullopt;
    }
    UnbackedCode code{int(regions), int(writable), {}};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        UnbackedRegion region;
        unsigned long long size = 0;
        std::string mark, extra;
        if (!(in >> region.kind >> size)) return std::nullopt;
        if (in >> mark) {
            if (mark != "wx" || (in >> extra)) return std::nullopt;
            region.writable = true;
        }
        if (region.kind != "anonymous" && region.kind != "memfd" && region.kind != "deleted" && region.kind != "agent") {
            return std::nullopt;
        }
        region.size = size;
        code.listed.push_back(region);
    }
    if (code.listed.size() > size_t(regions)) return std::nullopt;
    return code;
}

std::optional<ProcessScanResult> parse_process_scan_result(const Bytes& message) {
    const auto text = result_of(message, shared::kScanProcesses);
    if (!text) return std::nullopt;
    if (*text == shared::kScanOff) return ProcessScanResult{true, 0, 0};
    long long processes = 0, matches = 0;
    if (!read_numbers(*text, {&processes, &matches})) return std::nullopt;
    return ProcessScanResult{false, int(processes), int(matches)};
}

namespace {

bool function_name(const std::string& name) {
    if (name.empty() || name.size() > size_t(shared::kMaxFunctionName) || std::isdigit((unsigned char)name[0])) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) { return c == '_' || std::isalnum((unsigned char)c); });
}

// "<function> <size> <MD5> <module file name>/<provider file name>": no
// file name holds a '/', so the one there is the separator.
std::optional<InterposedFunction> interposed_line(const std::string& line) {
    InterposedFunction entry;
    std::istringstream in(line);
    unsigned long long size = 0;
    if (!(in >> entry.function >> size >> entry.digest) || !function_name(entry.function) || !is_digest(entry.digest)) {
        return std::nullopt;
    }
    std::string names;
    std::getline(in, names);
    if (names.size() < 2 || names[0] != ' ') return std::nullopt;
    names.erase(0, 1);
    const size_t slash = names.find('/');
    if (slash == 0 || slash == std::string::npos || slash + 1 == names.size() ||
        names.find('/', slash + 1) != std::string::npos) {
        return std::nullopt;
    }
    entry.size = size;
    entry.module = names.substr(0, slash);
    entry.provider = names.substr(slash + 1);
    return entry;
}

}  // namespace

std::optional<InterposedFunctions> parse_interposed_result(const Bytes& message) {
    const auto text = result_of(message, shared::kScanInterposed);
    if (!text) return std::nullopt;
    InterposedFunctions result;
    if (*text == shared::kScanRefused || *text == shared::kScanUnknown) {
        result.refused = *text == shared::kScanRefused;
        result.unknown = !result.refused;
        return result;
    }
    std::istringstream lines(*text);
    std::string head;
    std::getline(lines, head);
    long long named = 0, interposed = 0;
    if (!read_numbers(head, {&named, &interposed}) || named < 1 || named > shared::kMaxInterposedNames ||
        interposed < 0 || interposed > named) {
        return std::nullopt;
    }
    result.named = int(named);
    result.interposed = int(interposed);
    for (std::string line; std::getline(lines, line);) {
        const auto entry = interposed_line(line);
        if (!entry) return std::nullopt;
        result.listed.push_back(*entry);
    }
    if (result.listed.size() > size_t(interposed)) return std::nullopt;
    return result;
}

std::optional<bool> parse_driver_result(const Bytes& message) {
    const auto text = result_of(message, shared::kScanDriver);
    if (!text) return std::nullopt;
    return *text != shared::kScanDriverAnswer;
}

std::optional<FullScanResult> parse_full_scan_result(const Bytes& message) {
    const auto text = result_of(message, shared::kScanAll);
    long long modules = 0, regions = 0, bytes = 0, findings = 0;
    if (!text || !read_numbers(*text, {&modules, &regions, &bytes, &findings})) return std::nullopt;
    return FullScanResult{int(modules), int(regions), uint64_t(bytes), int(findings)};
}

std::optional<SignatureSummary> parse_signature_summary(const Bytes& message) {
    const auto text = result_of(message, shared::kScanSignatureSummary);
    long long count = 0, digests = 0, names = 0, patterns = 0;
    std::string digest;
    if (!text || !read_numbers(*text, {&count, &digests, &names, &patterns}, &digest) || digest.size() != 32 ||
        !is_digest(digest)) {
        return std::nullopt;
    }
    return SignatureSummary{int(count), int(digests), int(names), int(patterns), digest};
}

std::optional<MemoryDigest> parse_memory_digest(const Bytes& message) {
    const auto text = result_of(message, shared::kScanMemoryDigest);
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    std::string offset, outcome;
    MemoryDigest result;
    if (!(in >> offset >> result.length >> outcome)) return std::nullopt;
    char* end = nullptr;
    result.offset = std::strtoull(offset.c_str(), &end, 16);
    if (end == offset.c_str() || *end != '\0') return std::nullopt;
    // The module's name, when the request named one, is the rest.
    std::getline(in, result.module);
    if (!result.module.empty()) {
        if (result.module[0] != ' ' || result.module.size() == 1) return std::nullopt;
        result.module.erase(0, 1);
    }
    if (outcome == shared::kScanRefused) return result;
    if (outcome.size() != 32 || !is_digest(outcome)) return std::nullopt;
    result.digested = true;
    result.digest = outcome;
    return result;
}

std::optional<DriveFingerprint> parse_drive_fingerprint(const Bytes& message) {
    if (message.size() < 2) return std::nullopt;
    const bool digest = char(message[1]) == shared::kScanDriveDigest;
    const auto text = result_of(message, digest ? shared::kScanDriveDigest : shared::kScanDriveText);
    if (!text) return std::nullopt;
    DriveFingerprint fingerprint;
    fingerprint.digest = digest;
    if (*text == shared::kScanOff) {
        fingerprint.off = true;
        return fingerprint;
    }
    if (digest && (text->size() != 32 || !is_digest(*text))) return std::nullopt;
    fingerprint.text = *text;
    if (!digest) {
        std::istringstream words(*text);
        std::string word;
        while (words >> word) {
            const size_t colon = word.rfind(':');
            if (colon == std::string::npos || word.size() - colon - 1 != 32 || !is_digest(word.substr(colon + 1))) {
                return std::nullopt;
            }
            fingerprint.drives.emplace_back(word.substr(0, colon), word.substr(colon + 1));
        }
    }
    return fingerprint;
}

std::optional<FolderListing> parse_folder_listing(const Bytes& message) {
    const auto text = result_of(message, shared::kScanFolder);
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    std::string head;
    std::getline(lines, head);
    long long listed = 0, more = 0;
    if (!read_numbers(head, {&listed, &more}) || (more != 0 && more != 1)) return std::nullopt;
    FolderListing listing;
    listing.more = more == 1;
    for (std::string line; std::getline(lines, line);) listing.names.push_back(line);
    if (listing.names.size() != size_t(listed)) return std::nullopt;
    return listing;
}

}  // namespace kx::peer
