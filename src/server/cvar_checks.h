// Server-required cvar checks: the list the game server pushes (kind 'K'),
// one evaluation per work pass, warnings and reports, and kx_CvarList; one
// group per file.
#pragma once

#include <cstdint>

#include "host/module.h"

namespace kx {

// ---- cvar_check_line.cpp
// Results of add_cvar_check besides a count line's number (0 or more).
inline constexpr int kCheckLineAdded = -2;
inline constexpr int kCheckLineInvalid = -1;

// Parses one check line (writable; put back as it was) and adds the check.
// Returns the number of a count line, kCheckLineAdded, or kCheckLineInvalid
// (after printing why, unless the number itself was out of range).
int add_cvar_check(Module& m, char* line);

// ---- cvar_check_list.cpp
// Handler of server message kind 'K': the list of required ranges. text
// ends in NUL and may be changed.
void receive_cvar_checks(Module& m, HostInterface* host, char* text);
// Forgets the ranges of the previous game server.
void reset_cvar_checks(Module& m);

// ---- cvar_evaluation.cpp
// Asks for the rest of an incomplete list, or evaluates the next check and
// warns (and reports) a violation. Called on every work pass while a game
// server is connected.
void evaluate_next_cvar_check(Module& m, HostInterface* host, uint32_t now);

// ---- cvar_listing.cpp
// Prints every check with its live value; with limit above 0 only that many
// OK lines (violations always).
void show_cvar_checks(Module& m, HostInterface* host, int limit);

// kx_CvarList: the whole listing.
void list_cvar_ranges(Module& m, HostInterface* host, int argument);

}  // namespace kx
