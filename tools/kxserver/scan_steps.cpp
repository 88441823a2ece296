#include "scan_steps.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "kestrix/shared_values.h"

namespace kxserver {

namespace {

namespace shared = kx::shared;

const std::map<std::string, char>& selectors() {
    static const std::map<std::string, char> names = {
        {"modules", shared::kScanModules},         {"module-list", shared::kScanModuleList},
        {"memory", shared::kScanMemory},           {"tracer", shared::kScanTracer},
        {"preload", shared::kScanPreload},         {"wxmemory", shared::kScanWritableCode},
        {"processes", shared::kScanProcesses},     {"driver", shared::kScanDriver},
        {"all", shared::kScanAll},                 {"module-facts", shared::kScanModuleFacts},
        {"summary", shared::kScanSignatureSummary}, {"memory-digest", shared::kScanMemoryDigest},
        {"drives", shared::kScanDriveText},        {"drive-digest", shared::kScanDriveDigest},
        {"folder", shared::kScanFolder}};
    return names;
}

bool is_signature_kind(const std::string& kind) {
    return kind == shared::kFindingDigest || kind == shared::kFindingName || kind == shared::kFindingPattern ||
           kind == shared::kFindingProcess;
}

// "digest FILE", "name NAME", "process NAME", "pattern HEX ... [module NAME]",
// numbered from 1.
bool read_signatures(const std::string& path, std::vector<kx::peer::ScanSignature>& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind) || kind[0] == '#') continue;
        std::string rest;
        std::getline(words, rest);
        rest.erase(0, rest.find_first_not_of(' '));
        const int id = int(out.size()) + 1;
        if (kind == "digest") {
            std::ifstream file(rest, std::ios::binary);
            if (!file) {
                error = path + ":" + std::to_string(number) + ": cannot read " + rest;
                return false;
            }
            out.push_back(kx::peer::digest_signature_of(id, Bytes{std::istreambuf_iterator<char>(file), {}}));
        } else if (kind == "name") {
            out.push_back(kx::peer::name_signature(id, rest));
        } else if (kind == "process") {
            out.push_back(kx::peer::process_signature(id, rest));
        } else if (kind == "pattern") {
            std::string module;
            const size_t at = rest.find(" module ");
            if (at != std::string::npos) {
                module = rest.substr(at + 8);
                rest.resize(at);
            }
            const auto pattern = kx::peer::pattern_signature_from_text(id, rest, module);
            if (!pattern) {
                error = path + ":" + std::to_string(number) + ": not a pattern: " + rest;
                return false;
            }
            out.push_back(*pattern);
        } else {
            error = path + ":" + std::to_string(number) + ": unknown signature kind '" + kind + "'";
            return false;
        }
    }
    return true;
}

std::string describe(const kx::peer::ScanFinding& f) {
    return f.kind + " (signature " + std::to_string(f.signature_id) + "): " + f.detail;
}

}  // namespace

bool ScanSteps::known(const std::string& command) {
    return command == "signatures" || command == "scan" || command == "expect-finding" ||
           command == "expect-no-findings" || command == "folder";
}

uint64_t ScanSteps::timeout_ms(const std::string& command) {
    return command == "scan" || command == "folder" ? 120000 : 15000;
}

void ScanSteps::take(const std::deque<kx::peer::ServerLink::Received>& received) {
    for (const auto& got : received) {
        if (auto finding = kx::peer::parse_scan_finding(got.message)) findings_.push_back(*finding);
        if (kx::peer::parse_scan_result(got.message)) results_.push_back(got.message);
        if (auto answer = kx::peer::parse_signature_answer(got.message)) signature_answers_.push_back(*answer);
    }
}

bool ScanSteps::start(const std::string& command, const std::string& argument, Session& session, std::string& error) {
    results_seen_ = results_.size();
    if (command == "signatures") {
        std::vector<kx::peer::ScanSignature> signatures;
        if (!read_signatures(argument, signatures, error)) return false;
        signatures_sent_ = int(signatures.size());
        signature_answers_.clear();
        for (const Bytes& message : kx::peer::signature_messages(signatures, true)) {
            session.send(message, "scan signatures (" + std::to_string(signatures.size()) + ")");
        }
        return true;
    }
    if (command == "scan" || command == "folder") {
        std::string name = command == "folder" ? "folder" : argument.substr(0, argument.find(' '));
        std::string rest;
        if (command == "folder") {
            std::istringstream words(argument);
            words >> rest;
            expected_names_.clear();
            for (std::string n; words >> n;) expected_names_.push_back(n);
            std::sort(expected_names_.begin(), expected_names_.end());
            if (rest == "-") rest.clear();
        } else if (name.size() < argument.size()) {
            rest = argument.substr(name.size() + 1);
        }
        const auto found = selectors().find(name);
        if (found == selectors().end()) {
            error = "unknown scan '" + name + "'";
            return false;
        }
        selector_ = found->second;
        session.send(kx::peer::server_query(std::string(1, selector_) + rest), "scan request: " + name + " " + rest);
    }
    return true;
}

bool ScanSteps::check(const std::string& command, const std::string& argument, bool& ok, std::string& detail) {
    ok = true;
    if (command == "signatures") {
        if (signature_answers_.empty()) return false;
        const auto& last = signature_answers_.back();
        detail = std::to_string(last.held) + " held, " + std::to_string(last.refused) + " refused";
        ok = last.held == signatures_sent_ && last.refused == 0;
        return true;
    }
    if (command == "expect-finding") {
        for (const auto& f : findings_) {
            if (f.kind != argument) continue;
            detail = describe(f);
            return true;
        }
        return false;
    }
    if (command == "expect-no-findings") {
        for (const auto& f : findings_) {
            if (!is_signature_kind(f.kind)) continue;
            ok = false;
            detail = "found " + describe(f);
            return true;
        }
        detail = "no finding by digest, name, pattern or process";
        return true;
    }
    for (size_t i = results_seen_; i < results_.size(); ++i) {
        const auto result = kx::peer::parse_scan_result(results_[i]);
        if (!result || result->selector != selector_) continue;
        if (command == "folder") {
            const auto listing = kx::peer::parse_folder_listing(results_[i]);
            std::vector<std::string> names = listing ? listing->names : std::vector<std::string>{};
            std::sort(names.begin(), names.end());
            detail = std::to_string(names.size()) + " names";
            for (const auto& n : names) detail += " " + n;
            ok = listing.has_value() && names == expected_names_;
            return true;
        }
        detail = result->busy ? "busy" : readable(Bytes(result->text.begin(), result->text.end()), 80);
        ok = !result->busy;
        return true;
    }
    (void)argument;
    return false;
}

}  // namespace kxserver
