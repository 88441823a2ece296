// Catching operating-system faults (access violations, stack overflow and
// the other hardware exceptions) raised inside one call on Windows, without
// leaving a handler of our own behind in the host.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kx {

// Runs fn(context) with a vectored exception handler armed for the duration
// of the call only, and only for this thread. A hardware fault (access
// violation, stack overflow, in-page error, illegal or privileged
// instruction, integer or floating-point trap, misalignment) abandons fn:
// its frames are not unwound; the thread's exception-handler chain and,
// after a stack overflow, the stack's guard page are put back. Other
// exceptions (C++ throws, breakpoints, software codes) pass by untouched.
// Calls may nest on one thread; the innermost catches. When code is not
// null it receives the exception code of a caught fault, 0 otherwise.
GuardOutcome win32_guarded_call(void (*fn)(void*), void* context, uint32_t* code = nullptr);

// Marks the lowest accessible page of the calling thread's stack as its
// guard page again, as the system does when the thread starts, so that a
// later overflow is reported as such. True when the guard is in place.
bool restore_stack_guard();

}  // namespace kx
