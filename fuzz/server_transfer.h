// What the targets of the game server's file transfer share: the module
// parts a transfer reaches, and a link on which the module asked for both
// packages.
#pragma once

#include "fuzz_module.h"
#include "update/transfer.h"

namespace kx::fuzz {

// Announcements and pieces reach the transfer, the agent (a finished file
// is installed) and the link (piece requests).
inline void reset_transfer(Rig& r) {
    static const AgentState agent = r.m.agent;
    renew(r.m.transfer);
    r.m.agent = agent;
    renew_link(r.m);
}

// The packages a version request would have asked for, on a live link.
inline void expect_packages(Rig& r) {
    r.m.link.link_count = 1;
    expect_server_package(r.m, ModuleKind::agent, 132);
    expect_server_package(r.m, ModuleKind::client, 1290);
}

}  // namespace kx::fuzz
