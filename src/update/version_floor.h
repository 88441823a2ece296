// Downgrade protection: the highest version of each kind of library ever
// installed here, kept across restarts in "kxvers.dat" in the home
// directory. A version below it is installed only when the directory lists
// it (kx_Security on, outside LAN mode) or the player allows it with
// kx_AllowDowngrade.
#pragma once

#include <cstdint>

#include "host/home_files.h"
#include "host/module.h"
#include "update/update_files.h"

namespace kx {

enum class Downgrade { none, listed, allowed, refused };

// The lowest version that may be installed without consent: the highest
// one installed before, and never below the running client module or the
// active agent.
int32_t version_floor(Module& m, ModuleKind kind);

// Whether installing version is a downgrade, and who consented to it.
Downgrade downgrade_of(Module& m, ModuleKind kind, int32_t version);

// A version of the kind is now in place: the floor rises to it, and the
// file is written (whole) when it changed.
void raise_version_floor(Module& m, ModuleKind kind, int32_t version);

}  // namespace kx
