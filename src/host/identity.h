// The identity source: where the player identifier comes from until the
// game server assigns one.
#pragma once

#include "host/module.h"

namespace kx {

// Reads the identifier kept in "kxid.dat" in the home directory, or makes a
// new random one and keeps it there, so that a player keeps the same
// identifier across sessions. Fills m.identity_text (32 upper-case hex digits).
void obtain_identity(Module& m);

}  // namespace kx
