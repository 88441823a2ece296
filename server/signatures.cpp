/*
 * Reads signature text into numbered scan records and maps scan names to selector bytes.
 * parse_signatures splits each line into a kind and the rest, and the kind decides whether the
 * rest is a path to digest, a ready digest, a name or a byte pattern. Records gather in a local
 * vector that replaces the caller's only when the whole text has read. Digest files are opened
 * during parsing, so a missing one fails the whole text.
 */
#include "signatures.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include "kestrix/shared_values.h"

namespace kx::server {

namespace {
namespace shared = kx::shared;
// The module holds no more records than this.
constexpr size_t kMaxSignatures = 128;
// A digest's file is read whole: game modules, not disk images.
constexpr std::streamoff kMaxDigestFile = 256 << 20;

// A file's bytes, when it is one of at most kMaxDigestFile bytes.
std::optional<kx::peer::Bytes> read_digested(const std::string& path) {
    // Opening at the end makes tellg give the size, so an oversized file is refused before any of
    // it is loaded.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file || file.tellg() > kMaxDigestFile) return std::nullopt;
    file.seekg(0);
    return kx::peer::Bytes{std::istreambuf_iterator<char>(file), {}};
}

std::string upper(std::string text) {
    for (char& c : text) c = char(std::toupper((unsigned char)c));
    return text;
}

bool hex_digest(const std::string& text) {
    // An MD5 is 16 bytes, hence exactly 32 hex digits; a trailing blank on an "md5" line makes it
    // fail here.
    if (text.size() != 32) return false;
    for (char c : text) {
        if (!std::isxdigit((unsigned char)c)) return false;
    }
    return true;
}
}  // namespace

bool parse_signatures(const std::string& text, std::vector<kx::peer::ScanSignature>& out, int& error_line) {
    std::vector<kx::peer::ScanSignature> records;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind) || kind[0] == '#') continue;
        std::string rest;
        std::getline(words, rest);
        // Only leading blanks go; inner and trailing ones stay part of the path or name. A line
        // with nothing but blanks after its kind ends up empty, since find_first_not_of gives npos
        // and the erase takes everything, and is refused below.
        rest.erase(0, rest.find_first_not_of(" \t"));
        // Ids count records, not lines, so comments and blank lines leave no gaps.
        const int id = int(records.size()) + 1;
        // Set before the checks so that each failing return below already reports its line;
        // success resets it to 0.
        error_line = number;
        if (records.size() >= kMaxSignatures || rest.empty()) return false;
        if (kind == "digest" || kind == "program") {
            const auto bytes = read_digested(rest);
            if (!bytes) return false;
            if (kind == "digest") {
                records.push_back(kx::peer::digest_signature_of(id, *bytes));
            } else {
                const size_t slash = rest.find_last_of("/\\");
                const std::string label = slash == std::string::npos ? rest : rest.substr(slash + 1);
                if (label.empty()) return false;
                records.push_back(kx::peer::program_signature_of(id, label, *bytes));
            }
        } else if (kind == "md5") {
            if (!hex_digest(rest)) return false;
            records.push_back(kx::peer::digest_signature(id, upper(rest)));
        } else if (kind == "program-md5") {
            // The first blank ends the digest and the label is all that follows, so it may itself
            // contain blanks.
            const size_t blank = rest.find_first_of(" \t");
            if (blank == std::string::npos || !hex_digest(rest.substr(0, blank))) return false;
            std::string label = rest.substr(blank);
            label.erase(0, label.find_first_not_of(" \t"));
            if (label.empty()) return false;
            records.push_back(kx::peer::program_signature(id, label, upper(rest.substr(0, blank))));
        } else if (kind == "name") {
            records.push_back(kx::peer::name_signature(id, rest));
        } else if (kind == "process") {
            records.push_back(kx::peer::process_signature(id, rest));
        } else if (kind == "pattern") {
            std::string module;
            const size_t at = rest.find(" module ");
            if (at != std::string::npos) {
                module = rest.substr(at + 8);
                rest.resize(at);
            }
            const auto pattern = kx::peer::pattern_signature_from_text(id, rest, module);
            if (!pattern) return false;
            records.push_back(*pattern);
        } else {
            return false;
        }
    }
    error_line = 0;
    out = std::move(records);
    return true;
}

std::optional<char> scan_selector(const std::string& name) {
    static const std::map<std::string, char> names = {
        {"modules", shared::kScanModules},          {"module-list", shared::kScanModuleList},
        {"memory", shared::kScanMemory},            {"tracer", shared::kScanTracer},
        {"preload", shared::kScanPreload},          {"wxmemory", shared::kScanWritableCode},
        {"code-diff", shared::kScanCodeDiff},
        {"processes", shared::kScanProcesses},      {"driver", shared::kScanDriver},
        {"interposed", shared::kScanInterposed},
        {"all", shared::kScanAll},                  {"module-facts", shared::kScanModuleFacts},
        {"summary", shared::kScanSignatureSummary}, {"memory-digest", shared::kScanMemoryDigest},
        {"drives", shared::kScanDriveText},         {"drive-digest", shared::kScanDriveDigest},
        {"folder", shared::kScanFolder}};
    // Names match exactly, case included; an unknown one gives nullopt rather than a default scan.
    const auto found = names.find(name);
    if (found == names.end()) return std::nullopt;
    return found->second;
}

}  // namespace kx::server
