// Catching operating-system faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE) raised
// inside one call, without leaving handlers of our own behind in the host.
#pragma once

#include "platform/platform.h"

namespace kx {

// Runs fn(context) with fault handlers installed for the duration of the call
// only; the handlers in place before are back on return, also when fn throws.
// A fault abandons fn (its frames are not unwound) and yields
// GuardOutcome::fault; so does a stack overflow, the handler running on an
// alternate signal stack (the thread's own, or one the guard installs for
// the call). Calls may nest on one thread; the innermost catches.
// A fault on another thread while a guard is active goes to the handler that
// was in place before the guard, called with that handler's own form, mask
// and one-shot flag, or to the default action.
GuardOutcome posix_guarded_call(void (*fn)(void*), void* context);

}  // namespace kx
