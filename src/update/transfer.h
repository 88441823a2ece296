// Files that reach the module for the update subsystem: from the game
// server in pieces ('G' announces, 'H' carries a piece), and from the master
// servers as completed transfers; one group per file.
#pragma once

#include <cstdint>

#include "host/module.h"
#include "update/update_files.h"

namespace kx {

// ---- master_transfer.cpp
// Completes the files received from the master servers: directory data,
// the name cache and packages.
void complete_master_transfers(Module& m, HostInterface* host, uint32_t now);

// ---- server_transfer.cpp
// Handler of server message kind 'G': a file announcement.
void announce_file(Module& m, HostInterface* host, char* text);
// Handler of server message kind 'H': one piece of the announced file.
void receive_file_piece(Module& m, HostInterface* host, int length, const uint8_t* data);
// A server file transfer is open and its last activity is under 20 s old.
bool server_transfer_recent(const Module& m, uint32_t now);
// Releases any open server file transfer.
void discard_server_transfer(Module& m);
// Notes that the module asked the game server for the package of a version,
// which the server may then send once.
void expect_server_package(Module& m, ModuleKind kind, int32_t version);
// A new game server: no package asked of it yet, its allowance whole. An
// open transfer goes on.
void reset_server_transfer_allowance(Module& m);

}  // namespace kx
