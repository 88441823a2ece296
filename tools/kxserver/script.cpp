#include "script.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <cstdlib>
#include <sstream>

#include "kxpeer/answers.h"
#include "kxpeer/messages.h"
#include "kxpeer/queries.h"

namespace kxserver {

namespace {

constexpr uint64_t kStepTimeoutMs = 15000;
// The request number of the screenshot step: the PNG's name holds it.
constexpr int kScreenshotRequest = 7;
// The module sends a screenshot at one 1 KiB piece per second; a soak
// sends its datagrams in batches.
constexpr uint64_t kScreenshotTimeoutMs = 60000;
// The module asks again for the check list within about 8 s while it
// misses lines; this long without a request means it holds them all.
constexpr uint64_t kListSettledMs = 1500;

const char* const kKnownSteps[] = {"handshake",   "console",          "wait",      "expect-status", "cvars",
                                   "report-cvars", "expect-violation", "query-cvar", "query-bindings",
                                   "update-agent", "garbage",       "expect-silence",
                                   "screenshot",    "soak"};

bool known(const std::string& command) {
    for (const char* name : kKnownSteps) {
        if (command == name) return true;
    }
    return ScanSteps::known(command);
}

// "NAME in 30 125" and the like, numbered from 1 as the module expects.
bool read_cvar_file(const std::string& path, std::vector<std::string>& lines, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream words(text);
        std::string name, word;
        if (!(words >> name >> word) || name[0] == '#') continue;
        kx::peer::CvarRelation relation;
        if (!kx::peer::cvar_relation_from_word(word, relation)) {
            error = path + ": unknown relation '" + word + "'";
            return false;
        }
        const int number = int(lines.size()) + 1;
        if (relation == kx::peer::CvarRelation::inside || relation == kx::peer::CvarRelation::outside) {
            double low = 0, high = 0;
            words >> low >> high;
            lines.push_back(kx::peer::cvar_range_line(number, name, relation, low, high));
        } else {
            std::string wanted;
            words >> wanted;
            lines.push_back(kx::peer::cvar_text_line(number, name, relation, wanted));
        }
    }
    return true;
}

}  // namespace

bool Script::load(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        const size_t first = text.find_first_not_of(" \t\r");
        if (first == std::string::npos || text[first] == '#') continue;
        text = text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
        const size_t blank = text.find(' ');
        Step step{line, text.substr(0, blank), blank == std::string::npos ? "" : text.substr(blank + 1)};
        if (!known(step.command)) {
            error = path + ":" + std::to_string(line) + ": unknown step '" + step.command + "'";
            return false;
        }
        steps_.push_back(step);
    }
    return true;
}

void Script::finish(bool ok, const std::string& detail) {
    const Step& step = steps_[next_];
    // The detail may quote the client: one line, whatever it sent.
    std::printf("[server] step %d %s %s: %s%s%s\n", step.line, step.command.c_str(), step.argument.c_str(),
                ok ? "PASSED" : "FAILED", detail.empty() ? "" : " - ", readable(detail, std::string::npos).c_str());
    std::fflush(stdout);
    (ok ? passed_ : failed_) += 1;
    ++next_;
    started_ = false;
}

void Script::start(const Step& step, Session& session) {
    const std::string& a = step.argument;
    if (ScanSteps::known(step.command)) {
        std::string error;
        if (!scans_.start(step.command, a, session, error)) std::printf("[server] %s\n", error.c_str());
        return;
    }
    if (step.command == "console") {
        session.send(kx::peer::console_message(a, false), "console line");
    } else if (step.command == "cvars") {
        std::vector<std::string> lines;
        std::string error;
        if (!read_cvar_file(a, lines, error)) {
            std::printf("[server] %s\n", error.c_str());
            return;
        }
        session.require_cvars(lines);
    } else if (step.command == "report-cvars") {
        session.send(kx::peer::cvar_report_query(a), "query: value of " + a + ", and report violations");
    } else if (step.command == "query-cvar") {
        session.send(kx::peer::cvar_value_query(a), "query: value of " + a);
    } else if (step.command == "update-agent") {
        std::random_device seed;
        kx::peer::LinkNumbers numbers{};
        for (auto& n : numbers) n = seed();
        session.want_agent_version(std::atoi(a.c_str()), numbers);
    } else if (step.command == "screenshot") {
        session.request_screenshot(kScreenshotRequest, {160, 120, 50, 50, 1});
    } else if (step.command == "soak") {
        soak_left_ = std::strtol(a.c_str(), nullptr, 10);
        soak_sent_ = 0;
    } else if (step.command == "garbage") {
        // Datagrams that reach the module through the host ("KX_" first)
        // but hold nothing a module may read.
        std::random_device seed;
        std::mt19937 random(seed());
        const int count = std::atoi(a.c_str());
        for (int i = 0; i < count; ++i) {
            Bytes junk = {'K', 'X', '_', uint8_t("PE1C"[random() % 4])};
            const size_t length = random() % 1400;
            for (size_t k = 0; k < length; ++k) junk.push_back(uint8_t(random()));
            session.send_raw(junk);
        }
        std::printf("[server] -> %d garbage datagrams\n", count);
    } else if (step.command == "query-bindings") {
        session.send(kx::peer::binding_search_query(a), "query: key bindings holding \"" + a + "\"");
    }
}

bool Script::check(const Step& step, Session& session, uint64_t now,
                   const std::deque<kx::peer::ServerLink::Received>& received, std::string& detail) {
    const std::string& a = step.argument;
    if (step.command == "handshake") return session.handshaken();
    if (step.command == "update-agent") {
        // The module acknowledges a version message only while it runs the
        // agent version that the message wants.
        if (!session.handshaken() || session.delivered_package().empty()) return false;
        detail = "package " + session.delivered_package() + " delivered (" + std::to_string(session.piece_requests()) +
                 " piece requests); the module runs agent " + a;
        return true;
    }
    if (step.command == "console") return true;
    if (step.command == "garbage") return true;
    if (step.command == "soak") {
        send_soak_batch(session, now);
        detail = std::to_string(soak_sent_) + " hostile datagrams sent, every thousandth a real console line";
        return soak_left_ <= 0;
    }
    if (step.command == "screenshot") return screenshot_saved(session, a, detail);
    if (step.command == "expect-silence") {
        detail = std::to_string(identifier_answers_) + " identifier answers, nothing else";
        return now - started_at_ >= std::strtoull(a.c_str(), nullptr, 10);
    }
    if (step.command == "wait") return now - started_at_ >= std::strtoull(a.c_str(), nullptr, 10);
    if (step.command == "cvars") {
        const uint64_t quiet_since = std::max(started_at_, session.last_list_request());
        return now - quiet_since >= kListSettledMs;
    }
    for (const auto& got : received) {
        if (step.command == "expect-status" && got.status && *got.status == std::atoi(a.c_str())) return true;
        if (step.command == "query-bindings") {
            if (const auto list = kx::peer::parse_binding_list(got.message)) {
                detail = std::to_string(list->count) + " found";
                for (const auto& [key, command] : list->bindings) {
                    detail += ", " + readable(key) + " = \"" + readable(command) + "\"";
                }
                return list->count > 0;
            }
        }
        const auto report = kx::peer::parse_cvar_report(got.message);
        if (!report || report->name != a) continue;
        detail = a + " = \"" + readable(report->value) + "\"";
        if (step.command == "query-cvar" && !report->violation_report) return true;
        if (step.command == "report-cvars" && report->violation_report) return true;
        // The answer to report-cvars is itself a report: a violation is a
        // later one, after the step began.
        if (step.command == "expect-violation" && report->violation_report) return true;
    }
    return false;
}

void Script::send_soak_batch(Session& session, uint64_t now) {
    // Random frames and real frames with a few bytes changed, at a pace that
    // a host's socket and the module's event queue can carry, so that most
    // of them reach the module rather than the floor.
    constexpr uint64_t kPerSecond = 4000;
    static std::mt19937 random(std::random_device{}());
    const Bytes real = session.link().frame(kx::peer::console_message("soak line", false));
    const long due = long((now - started_at_) * kPerSecond / 1000) - soak_sent_;
    for (long i = 0; i < due && soak_left_ > 0; ++i, --soak_left_, ++soak_sent_) {
        if (soak_sent_ % 1000 == 999) {
            session.send(kx::peer::console_message("soak line " + std::to_string(soak_sent_ + 1), false), "soak: real line");
            continue;
        }
        Bytes frame;
        if (random() % 2 == 0) {
            frame = real;
            for (int k = 1 + int(random() % 4); k > 0; --k) frame[random() % frame.size()] ^= uint8_t(1 + random() % 255);
        } else {
            frame = {'K', 'X', '_', uint8_t("PE1C"[random() % 4])};
            for (size_t k = random() % 600; k > 0; --k) frame.push_back(uint8_t(random()));
        }
        session.send_raw(frame);
    }
}

bool Script::screenshot_saved(Session& session, const std::string& folder, std::string& detail) {
    const kx::peer::Upload* upload = session.screenshots().upload_for(kScreenshotRequest);
    if (upload == nullptr || !upload->complete()) return false;
    const std::string name = kx::peer::upload_name(kScreenshotRequest);
    if (!upload->digest_ok()) {
        detail = name + " arrived but does not match its MD5";
        return false;
    }
    const std::string path = folder + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(upload->file.data()), std::streamsize(upload->file.size()));
    if (!out) {
        detail = "cannot write " + path;
        return false;
    }
    detail = name + ", " + std::to_string(upload->file.size()) + " bytes, MD5 checked, saved as " + path;
    return true;
}

void Script::poll(Session& session, uint64_t now) {
    while (!done()) {
        const Step& step = steps_[next_];
        if (!started_) {
            started_ = true;
            started_at_ = now;
            start(step, session);
        }
        const auto received = session.take_received();
        scans_.take(received);
        std::string detail;
        if (step.command == "expect-silence") {
            // A plain frame naming another session is answered with the
            // module's identifier, the check list may be asked for and the
            // handshake's own screenshot announced; anything else is an
            // answer the module should not have given.
            for (const auto& got : received) {
                if (got.identifier) {
                    ++identifier_answers_;
                } else if (!kx::peer::parse_cvar_list_request(got.message) &&
                           !kx::peer::parse_screenshot_notice(got.message)) {
                    unexpected_ = readable(got.message, 60);
                }
            }
            if (!unexpected_.empty()) {
                finish(false, "the module sent '" + unexpected_ + "'");
                unexpected_.clear();
                continue;
            }
        }
        if (ScanSteps::known(step.command)) {
            bool ok = true;
            if (scans_.check(step.command, step.argument, ok, detail)) {
                finish(ok, detail);
                continue;
            }
        } else if (check(step, session, now, received, detail)) {
            finish(true, detail);
            continue;
        }
        const uint64_t timeout = step.command == "screenshot" || step.command == "soak" ? kScreenshotTimeoutMs
                                 : ScanSteps::known(step.command)                      ? ScanSteps::timeout_ms(step.command)
                                                                                       : kStepTimeoutMs;
        if (step.command != "wait" && step.command != "expect-silence" && now - started_at_ >= timeout) {
            finish(false, "timed out");
        }
        return;
    }
}

}  // namespace kxserver
