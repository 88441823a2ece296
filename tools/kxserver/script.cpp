#include "script.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <cstdlib>
#include <sstream>

#include "kxpeer/answers.h"
#include "kxpeer/messages.h"
#include "kxpeer/queries.h"
#include "kxpeer/screenshot_receiver.h"

namespace kxserver {

namespace {

constexpr uint64_t kStepTimeoutMs = 15000;
// The module sends a screenshot at one 1 KiB piece per second; a soak
// sends its datagrams in batches.
constexpr uint64_t kScreenshotTimeoutMs = 60000;
// The module asks again for the check list within about 8 s while it
// misses lines; this long without a request means it holds them all.
constexpr uint64_t kListSettledMs = 1500;

const char* const kKnownSteps[] = {"handshake",   "console",          "wait",      "expect-status", "cvars",
                                   "report-cvars", "expect-violation", "query-cvar", "query-bindings",
                                   "update-agent", "garbage",       "expect-silence", "await-file",
                                   "screenshot",    "soak"};

bool known(const std::string& command) {
    for (const char* name : kKnownSteps) {
        if (command == name) return true;
    }
    return ScanSteps::known(command);
}

// A file's text, for the rules and signatures the engine reads.
bool read_text(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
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
    kx_server* server = session.server();
    const int slot = Session::kSlot;
    if (ScanSteps::known(step.command)) {
        std::string error;
        if (!scans_.start(step.command, a, session, error)) std::printf("[server] %s\n", error.c_str());
        return;
    }
    kx_server_error result = KX_SERVER_OK;
    if (step.command == "console") {
        result = kx_server_send_console(server, slot, a.c_str());
    } else if (step.command == "cvars") {
        std::string text;
        int line = 0;
        if (!read_text(a, text)) {
            std::printf("[server] cannot read %s\n", a.c_str());
            return;
        }
        result = kx_server_set_rules(server, text.c_str(), &line);
        if (result != KX_SERVER_OK) std::printf("[server] %s:%d: not a rule\n", a.c_str(), line);
    } else if (step.command == "report-cvars") {
        result = kx_server_query_cvar_reports(server, slot, a.c_str());
    } else if (step.command == "query-cvar") {
        result = kx_server_query_cvar(server, slot, a.c_str());
    } else if (step.command == "update-agent") {
        result = kx_server_want_agent_version(server, slot, std::atoi(a.c_str()));
    } else if (step.command == "screenshot") {
        screenshots_seen_ = session.screenshots().size();
        result = kx_server_set_screenshot_folder(server, a.c_str());
        if (result == KX_SERVER_OK) result = kx_server_request_screenshot(server, slot, nullptr);
    } else if (step.command == "soak") {
        soak_left_ = std::strtol(a.c_str(), nullptr, 10);
        soak_sent_ = 0;
        soak_frame_ = session.framed_console_line("soak line");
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
        result = kx_server_query_bindings(server, slot, a.c_str());
    }
    if (result != KX_SERVER_OK) std::printf("[server] %s: %s\n", step.command.c_str(), kx_server_error_text(result));
}

bool Script::check(const Step& step, Session& session, uint64_t now, const std::deque<Bytes>& received,
                   std::string& detail) {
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
    if (step.command == "await-file") return std::ifstream(a).good();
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
        const uint64_t quiet_since = std::max(started_at_, session.state().last_list_request_ms);
        return now - quiet_since >= kListSettledMs;
    }
    for (const Bytes& message : received) {
        const auto status = kx::peer::parse_status_reply(message);
        if (step.command == "expect-status" && status && *status == std::atoi(a.c_str())) return true;
        if (step.command == "query-bindings") {
            if (const auto list = kx::peer::parse_binding_list(message)) {
                detail = std::to_string(list->count) + " found";
                for (const auto& [key, command] : list->bindings) {
                    detail += ", " + readable(key) + " = \"" + readable(command) + "\"";
                }
                return list->count > 0;
            }
        }
        const auto report = kx::peer::parse_cvar_report(message);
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
    const Bytes& real = soak_frame_;
    const long due = long((now - started_at_) * kPerSecond / 1000) - soak_sent_;
    for (long i = 0; i < due && soak_left_ > 0; ++i, --soak_left_, ++soak_sent_) {
        if (soak_sent_ % 1000 == 999) {
            kx_server_send_console(session.server(), Session::kSlot, ("soak line " + std::to_string(soak_sent_ + 1)).c_str());
            continue;
        }
        Bytes frame;
        if (random() % 2 == 0 && !real.empty()) {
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
    // The engine checks the upload's MD5 and saves it in the folder.
    const auto& shots = session.screenshots();
    if (shots.size() <= screenshots_seen_) return false;
    const Saved& shot = shots.back();
    if (!shot.ok) {
        detail = "screenshot " + std::to_string(shot.number) + (shot.md5.empty() ? " did not arrive whole or does not match its MD5"
                                                                               : " could not be saved in " + folder);
        return false;
    }
    detail = kx::peer::upload_name(shot.number) + ", " + std::to_string(shot.size) + " bytes, MD5 checked, saved as " +
             shot.path;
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
            for (const Bytes& message : received) {
                if (kx::peer::parse_identifier_answer(message)) {
                    ++identifier_answers_;
                } else if (!kx::peer::parse_cvar_list_request(message) && !kx::peer::parse_screenshot_notice(message)) {
                    unexpected_ = readable(message, 60);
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
