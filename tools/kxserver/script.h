// The reference server's script: one step per line, run in order against
// the first host that connects, each checked on the server's side.
//
//   handshake                 the module acknowledged the version message
//   console TEXT              a console line for the player
//   wait MS                   let time pass
//   await-file PATH           passes once PATH exists (another program of the
//                             test made it: the event the script waits on)
//   expect-status N           the module answered status N
//   cvars FILE                require the cvar checks of FILE, one per line:
//                             NAME in|out LOW HIGH, or NAME include|exclude TEXT;
//                             passes once the module stops asking for the list
//   report-cvars NAME         ask for NAME's value and for every later violation
//   expect-violation NAME     the module reported a violation of NAME's check
//   query-cvar NAME           the module answered NAME's value
//   query-bindings TEXT       the module listed at least one binding holding TEXT
//   update-agent N            want agent version N: the module asks for its
//                             package, gets it in pieces from the package
//                             folder, checks and loads it, and acknowledges
//   screenshot DIR            request a screenshot; passes when its PNG arrived
//                             whole, matches its MD5 and is saved in DIR
//   soak N                    N hostile datagrams, 4000 a second: random frames and
//                             real frames with bytes changed, with a real
//                             console line every thousand
//   garbage N                 N datagrams of random bytes for the module
//   expect-silence MS         for MS the module sends nothing but identifier
//                             answers and check list requests
//   signatures FILE           send the scan signatures of FILE, one per line:
//                             digest PATH (MD5 of that file), name NAME (a
//                             module), process NAME, program PATH,
//                             program-md5 HEX LABEL, or
//                             pattern HEX... [module NAME] with ?? for any
//                             byte; passes when the module holds them all
//   scan NAME [ARGUMENT]      request a scan (modules, module-list, memory,
//                             tracer, preload, code-diff, wxmemory, processes,
//                             driver, interposed FUNCTION..., all,
//                             module-facts, summary, memory-digest,
//                             drives, drive-digest); passes on its result;
//                             memory-digest takes OFFSET LENGTH [MODULE],
//                             the offset in hex from the module's start
//   expect-finding KIND       the module reported a finding of KIND (digest,
//                             name, pattern, process, tracer, code) at any
//                             time in the session
//   expect-no-findings        no finding by digest, name, pattern, process or
//                             code (loaded code that differs from its file) so far
//   folder PATH [NAME...]     list PATH ("-" for the start directory); passes
//                             when exactly the NAMEs came back
// Every finding and scan result is also logged whole as it arrives:
// "[server] finding SELECTOR KIND ID DETAIL", "[server] result SELECTOR TEXT"
// (the selector in decimal, bytes outside printable ASCII as \xNN).
#pragma once

#include <string>
#include <vector>

#include "scan_steps.h"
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
    void send_soak_batch(Session& session, uint64_t now);
    bool screenshot_saved(Session& session, const std::string& folder, std::string& detail);
    void start(const Step& step, Session& session);
    // True when the step is complete; detail says what was seen.
    bool check(const Step& step, Session& session, uint64_t now, const std::deque<Bytes>& received,
               std::string& detail);

    std::vector<Step> steps_;
    size_t next_ = 0;
    bool started_ = false;
    uint64_t started_at_ = 0;
    int passed_ = 0;
    int failed_ = 0;
    std::string unexpected_;
    int identifier_answers_ = 0;
    long soak_left_ = 0;
    long soak_sent_ = 0;
    Bytes soak_frame_;  // a real frame, mutated by the soak
    size_t screenshots_seen_ = 0;
    ScanSteps scans_;
};

}  // namespace kxserver
