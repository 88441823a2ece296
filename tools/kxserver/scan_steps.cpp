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

bool is_signature_kind(const std::string& kind) {
    return kind == shared::kFindingDigest || kind == shared::kFindingName || kind == shared::kFindingPattern ||
           kind == shared::kFindingProcess || kind == shared::kFindingCode || kind == shared::kFindingProgram ||
           kind == shared::kFindingHolder;
}

// The records a signatures file holds: one a line, but blank and '#' lines.
int count_records(const std::string& path) {
    std::ifstream in(path);
    int records = 0;
    for (std::string line; std::getline(in, line);) {
        const size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos && line[first] != '#') ++records;
    }
    return records;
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
    // a finding may wait for the module's own schedule (a minute at most)
    return command == "scan" || command == "folder" || command == "expect-finding" ? 120000 : 15000;
}

void ScanSteps::take(const std::deque<Bytes>& received) {
    for (const Bytes& message : received) {
        // Every finding and result whole, one line each, for the scripts
        // that judge a session by its log.
        if (auto finding = kx::peer::parse_scan_finding(message)) {
            findings_.push_back(*finding);
            log_line("finding " + std::to_string(int(uint8_t(finding->selector))) + " " + readable(finding->kind, 16) + " " +
                     std::to_string(finding->signature_id) + " " + readable(finding->detail, std::string::npos));
        }
        if (auto result = kx::peer::parse_scan_result(message)) {
            results_.push_back(message);
            log_line("result " + std::to_string(int(uint8_t(result->selector))) + " " +
                     (result->busy ? std::string("busy") : readable(Bytes(result->text.begin(), result->text.end()), std::string::npos)));
        }
        if (auto answer = kx::peer::parse_signature_answer(message)) signature_answers_.push_back(*answer);
    }
}

bool ScanSteps::start(const std::string& command, const std::string& argument, Session& session, std::string& error) {
    results_seen_ = results_.size();
    if (command == "signatures") {
        int line = 0;
        const kx_server_error result = kx_server_load_signatures(session.server(), argument.c_str(), &line);
        if (result != KX_SERVER_OK) {
            error = argument + (line > 0 ? ":" + std::to_string(line) : "") + ": " + kx_server_error_text(result);
            return false;
        }
        signatures_sent_ = count_records(argument);
        signature_answers_.clear();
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
        if (kx_server_scan_selector(name.c_str(), &selector_) != KX_SERVER_OK) {
            error = "unknown scan '" + name + "'";
            return false;
        }
        const kx_server_error result = kx_server_request_scan(session.server(), Session::kSlot, name.c_str(), rest.c_str());
        if (result != KX_SERVER_OK) {
            error = "scan " + name + ": " + kx_server_error_text(result);
            return false;
        }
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
        detail = "no finding by digest, name, pattern, process or code";
        return true;
    }
    for (size_t i = results_seen_; i < results_.size(); ++i) {
        const auto result = kx::peer::parse_scan_result(results_[i]);
        if (!result || result->selector != char(selector_)) continue;
        if (command == "folder") {
            const auto listing = kx::peer::parse_folder_listing(results_[i]);
            std::vector<std::string> names = listing ? listing->names : std::vector<std::string>{};
            std::sort(names.begin(), names.end());
            detail = std::to_string(names.size()) + " names";
            for (const auto& n : names) detail += " " + n;
            ok = listing.has_value() && names == expected_names_;
            return true;
        }
        detail = result->busy ? "busy" : readable(Bytes(result->text.begin(), result->text.end()), 160);
        ok = !result->busy;
        return true;
    }
    (void)argument;
    return false;
}

}  // namespace kxserver
