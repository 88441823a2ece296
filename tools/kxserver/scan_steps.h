// The script's protection-scan steps (see script.h): signatures sent from a
// file, scans requested by name, and checks of the findings the module sent
// over the whole session.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "kxpeer/scans.h"
#include "session.h"

namespace kxserver {

class ScanSteps {
public:
    static bool known(const std::string& command);
    // Notes every finding and answer the module sent.
    void take(const std::deque<Bytes>& received);
    // Sends what the step asks for; false with a message on a bad argument.
    bool start(const std::string& command, const std::string& argument, Session& session, std::string& error);
    // True when the step is complete; ok tells whether it passed.
    bool check(const std::string& command, const std::string& argument, bool& ok, std::string& detail);
    // How long the step may take: digests of every module file need many work passes.
    static uint64_t timeout_ms(const std::string& command);

private:
    std::vector<kx::peer::ScanFinding> findings_;
    std::vector<Bytes> results_;    // scan results, in order
    size_t results_seen_ = 0;       // results before the current step began
    int selector_ = 0;
    int signatures_sent_ = 0;
    std::vector<kx::peer::SignatureAnswer> signature_answers_;
    std::vector<std::string> expected_names_;
};

}  // namespace kxserver
