// The reference server's script: one step per line, run in order against
// the first host that connects, each checked on the server's side.
//
//   handshake                 the module acknowledged the version message
//   console TEXT              a console line for the player
//   wait MS                   let time pass
//   expect-status N           the module answered status N
#pragma once

#include <string>
#include <vector>

#include "session.h"

namespace kxserver {

struct Step {
    int line = 0;
    std::string command;
    std::string argument;
};

class Script {
public:
    // False with a message when a line names no known step.
    bool load(const std::string& path, std::string& error);
    bool done() const { return next_ >= steps_.size(); }
    // Runs the current step as far as it goes now; messages the module sent
    // are given to it.
    void poll(Session& session, uint64_t now);
    int passed() const { return passed_; }
    int failed() const { return failed_; }

private:
    void finish(bool ok, const std::string& detail);

    std::vector<Step> steps_;
    size_t next_ = 0;
    bool started_ = false;
    uint64_t started_at_ = 0;
    int passed_ = 0;
    int failed_ = 0;
};

}  // namespace kxserver
