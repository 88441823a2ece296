#include "platform/win32/fault_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/win32/windows_headers.h"
#include "support/os_seam.h"

namespace kx {
namespace {

// Never equal to a depth: keeps the compiler from seeing endless recursion.
volatile int g_depth_limit = -1;

__attribute__((noinline)) int recurse(int depth) {
    volatile char frame[512];
    frame[0] = char(depth);
    if (depth == g_depth_limit) return 0;
    return recurse(depth + 1) + frame[0];
}

void overflow_stack(void*) { recurse(0); }
void access_violation(void*) { test::cause_access_violation(); }

struct Outcome {
    GuardOutcome outcome;
    uint32_t code;
};

Outcome guarded(void (*fn)(void*), void* context = nullptr) {
    uint32_t code = 1;
    const GuardOutcome outcome = win32_guarded_call(fn, context, &code);
    return {outcome, code};
}

TEST(Win32FaultGuard, CatchesAccessViolationAndLeavesTheHostHandler) {
    test::HostFaultHandler host;
    const Outcome result = guarded(access_violation);
    EXPECT_EQ(result.outcome, GuardOutcome::fault);
    EXPECT_EQ(result.code, uint32_t(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_TRUE(host.receives_faults());
}

// Each overflow must be reported as one: the guard page is back every time.
TEST(Win32FaultGuard, CatchesStackOverflowAgainAndAgain) {
    for (int round = 0; round < 3; ++round) {
        const Outcome result = guarded(overflow_stack);
        EXPECT_EQ(result.outcome, GuardOutcome::fault) << "round " << round;
        EXPECT_EQ(result.code, uint32_t(EXCEPTION_STACK_OVERFLOW)) << "round " << round;
    }
    // And the stack is whole: ordinary deep calls still work.
    g_depth_limit = 200;
    EXPECT_EQ(guarded([](void*) { recurse(0); }).outcome, GuardOutcome::completed);
    g_depth_limit = -1;
}

TEST(Win32FaultGuard, CatchesOtherHardwareFaults) {
    const Outcome trap = guarded([](void*) { __builtin_trap(); });
    EXPECT_EQ(trap.outcome, GuardOutcome::fault);
    EXPECT_EQ(trap.code, uint32_t(EXCEPTION_ILLEGAL_INSTRUCTION));

    static volatile int zero = 0;
    const Outcome divide = guarded([](void*) {
        volatile int result = 100 / zero;
        (void)result;
    });
    EXPECT_EQ(divide.outcome, GuardOutcome::fault);
    EXPECT_EQ(divide.code, uint32_t(EXCEPTION_INT_DIVIDE_BY_ZERO));
}

TEST(Win32FaultGuard, NormalCallCompletes) {
    int calls = 0;
    const Outcome result = guarded([](void* c) { ++*static_cast<int*>(c); }, &calls);
    EXPECT_EQ(result.outcome, GuardOutcome::completed);
    EXPECT_EQ(result.code, 0u);
    EXPECT_EQ(calls, 1);
}

// Software exceptions belong to whoever raised them: a handler of the host
// sees them and the guarded call goes on.
constexpr DWORD kHostException = 0xE0004B58;
volatile LONG g_host_exceptions = 0;
LONG CALLBACK host_exception_handler(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode != kHostException) return EXCEPTION_CONTINUE_SEARCH;
    InterlockedIncrement(&g_host_exceptions);
    return EXCEPTION_CONTINUE_EXECUTION;
}

TEST(Win32FaultGuard, SoftwareExceptionsPassBy) {
    void* handler = AddVectoredExceptionHandler(0, host_exception_handler);
    ASSERT_NE(handler, nullptr);
    bool resumed = false;
    const Outcome result = guarded(
        [](void* flag) {
            RaiseException(kHostException, 0, 0, nullptr);
            *static_cast<bool*>(flag) = true;
        },
        &resumed);
    RemoveVectoredExceptionHandler(handler);
    EXPECT_EQ(result.outcome, GuardOutcome::completed);
    EXPECT_TRUE(resumed);
    EXPECT_EQ(g_host_exceptions, 1);
}

TEST(Win32FaultGuard, CxxExceptionPassesThroughAndTheGuardIsDisarmed) {
    test::HostFaultHandler host;
    auto throw_it = [](void*) { throw std::runtime_error("thrown inside"); };
    EXPECT_THROW(win32_guarded_call(throw_it, nullptr), std::runtime_error);
    // Nothing of the abandoned call is left behind to catch the host's faults.
    EXPECT_TRUE(host.receives_faults());
    EXPECT_EQ(guarded(access_violation).outcome, GuardOutcome::fault);
}

// A fault on another thread while a guard is active is the host's.
TEST(Win32FaultGuard, FaultsOfOtherThreadsReachTheHost) {
    test::HostFaultHandler host;
    struct Probe {
        test::HostFaultHandler* host;
        bool received = false;
    } probe{&host};
    const Outcome result = guarded(
        [](void* context) {
            auto* p = static_cast<Probe*>(context);
            std::thread other([p] { p->received = p->host->receives_faults(); });
            other.join();
        },
        &probe);
    EXPECT_EQ(result.outcome, GuardOutcome::completed);
    EXPECT_TRUE(probe.received);
}

// The inner guard catches its own fault; the outer call goes on and can
// still be caught itself.
TEST(Win32FaultGuard, NestedGuardsCatchAtTheInnermost) {
    struct Trace {
        Outcome inner{GuardOutcome::completed, 0};
        bool resumed = false;
    } trace;
    auto outer = [](void* context) {
        auto* t = static_cast<Trace*>(context);
        t->inner = guarded(overflow_stack);
        t->resumed = true;
        test::cause_access_violation();
    };
    const Outcome result = guarded(outer, &trace);
    EXPECT_EQ(result.outcome, GuardOutcome::fault);
    EXPECT_EQ(result.code, uint32_t(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ(trace.inner.code, uint32_t(EXCEPTION_STACK_OVERFLOW));
    EXPECT_TRUE(trace.resumed);
}

}  // namespace
}  // namespace kx
