// Values that a far end must not guess (the session id, the master tag, the
// player identity) come from here, never from the 15-bit generator, whose
// state follows from a handful of its outputs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace kx {

// Fills out with length bytes from libsodium's generator where the build
// has libsodium, else from the operating system's source behind the
// platform. False when neither can deliver.
bool secure_random(Platform& platform, void* out, size_t length);

// A number below bound (1 to 256) from one or more secure bytes, without
// the bias of a plain remainder. False when no bytes could be drawn.
bool secure_below(Platform& platform, uint32_t bound, uint32_t& value);

}  // namespace kx
