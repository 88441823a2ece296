// Server message kind 'B': the game server's queries and their answers.
#pragma once

#include <cstdint>

#include "host/module.h"

namespace kx {

// The last check status that the query answers report.
void set_last_check_status(Module& m, int status);

// Handler of server message kind 'B'; text begins with the selector byte,
// holds length bytes and ends in NUL. Protection-scan selectors start a scan
// (protection/scans.h); unknown selectors are ignored.
void answer_server_query(Module& m, HostInterface* host, char* text, int length);

}  // namespace kx
