#include "script.h"

#include <cstdio>
#include <fstream>
#include <set>

namespace kxserver {

namespace {
constexpr uint64_t kStepTimeoutMs = 15000;
const std::set<std::string> kKnownSteps = {"handshake", "console", "wait", "expect-status"};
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
        if (kKnownSteps.count(step.command) == 0) {
            error = path + ":" + std::to_string(line) + ": unknown step '" + step.command + "'";
            return false;
        }
        steps_.push_back(step);
    }
    return true;
}

void Script::finish(bool ok, const std::string& detail) {
    const Step& step = steps_[next_];
    std::printf("[server] step %d %s %s: %s%s%s\n", step.line, step.command.c_str(), step.argument.c_str(),
                ok ? "PASSED" : "FAILED", detail.empty() ? "" : " - ", detail.c_str());
    std::fflush(stdout);
    (ok ? passed_ : failed_) += 1;
    ++next_;
    started_ = false;
}

void Script::poll(Session& session, uint64_t now) {
    while (!done()) {
        const Step& step = steps_[next_];
        if (!started_) {
            started_ = true;
            started_at_ = now;
            if (step.command == "console") session.send(kx::peer::console_message(step.argument, false), "console line");
        }
        const auto received = session.take_received();
        bool ok = false;
        if (step.command == "handshake") {
            ok = session.handshaken();
        } else if (step.command == "console") {
            ok = true;
        } else if (step.command == "wait") {
            ok = now - started_at_ >= uint64_t(std::stoul(step.argument));
        } else if (step.command == "expect-status") {
            for (const auto& got : received) ok |= got.status && *got.status == std::stoi(step.argument);
        }
        if (ok) {
            finish(true, "");
            continue;
        }
        if (step.command != "wait" && now - started_at_ >= kStepTimeoutMs) finish(false, "timed out");
        return;
    }
}

}  // namespace kxserver
