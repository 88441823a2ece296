#include "platform/posix/fault_guard.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>

namespace kx {
namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// Stands in for the host's own crash handler.
volatile sig_atomic_t g_host_handler_calls = 0;
extern "C" void host_handler(int, siginfo_t*, void*) { g_host_handler_calls = g_host_handler_calls + 1; }

// Installs host_handler for every fault signal for the test's duration, so
// the test can tell whether the guard put it back.
class FaultGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        struct sigaction host = {};
        host.sa_sigaction = host_handler;
        host.sa_flags = SA_SIGINFO;
        sigemptyset(&host.sa_mask);
        for (int i = 0; i < 4; ++i) ASSERT_EQ(sigaction(kFaultSignals[i], &host, &saved_[i]), 0);
        g_host_handler_calls = 0;
    }

    void TearDown() override {
        for (int i = 0; i < 4; ++i) sigaction(kFaultSignals[i], &saved_[i], nullptr);
    }

    static void expect_host_handlers_installed() {
        for (int signal_number : kFaultSignals) {
            struct sigaction now = {};
            sigaction(signal_number, nullptr, &now);
            EXPECT_TRUE(now.sa_flags & SA_SIGINFO) << "signal " << signal_number;
            EXPECT_EQ(now.sa_sigaction, host_handler) << "signal " << signal_number;
        }
    }

private:
    struct sigaction saved_[4];
};

// One page that every access faults on.
class InaccessiblePage {
public:
    InaccessiblePage() : size_(size_t(sysconf(_SC_PAGESIZE))) {
        memory_ = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    ~InaccessiblePage() {
        if (memory_ != MAP_FAILED) munmap(memory_, size_);
    }
    void* address() const { return memory_; }

private:
    size_t size_;
    void* memory_;
};

void read_from(void* address) {
    const volatile int value = *static_cast<volatile int*>(address);
    (void)value;
}

TEST_F(FaultGuardTest, CatchesAccessViolationAndRestoresHostHandlers) {
    InaccessiblePage page;
    ASSERT_NE(page.address(), MAP_FAILED);
    EXPECT_EQ(posix_guarded_call(read_from, page.address()), GuardOutcome::fault);
    expect_host_handlers_installed();
    EXPECT_EQ(g_host_handler_calls, 0);
}

TEST_F(FaultGuardTest, CatchesEveryFaultSignal) {
    for (int signal_number : kFaultSignals) {
        int value = signal_number;
        auto raise_it = [](void* context) { raise(*static_cast<int*>(context)); };
        EXPECT_EQ(posix_guarded_call(raise_it, &value), GuardOutcome::fault) << "signal " << signal_number;
    }
    expect_host_handlers_installed();
    EXPECT_EQ(g_host_handler_calls, 0);
}

TEST_F(FaultGuardTest, TrapInstructionIsCaught) {
    EXPECT_EQ(posix_guarded_call([](void*) { __builtin_trap(); }, nullptr), GuardOutcome::fault);
}

// After the guard the host's handler gets the faults again.
TEST_F(FaultGuardTest, LaterFaultsReachHostHandler) {
    posix_guarded_call([](void*) { raise(SIGSEGV); }, nullptr);
    raise(SIGSEGV);
    EXPECT_EQ(g_host_handler_calls, 1);
}

TEST_F(FaultGuardTest, NormalCallCompletes) {
    int calls = 0;
    EXPECT_EQ(posix_guarded_call([](void* c) { ++*static_cast<int*>(c); }, &calls), GuardOutcome::completed);
    EXPECT_EQ(calls, 1);
    expect_host_handlers_installed();
}

TEST_F(FaultGuardTest, ExceptionPassesThroughAndHandlersAreRestored) {
    auto throw_it = [](void*) { throw std::runtime_error("thrown inside"); };
    EXPECT_THROW(posix_guarded_call(throw_it, nullptr), std::runtime_error);
    expect_host_handlers_installed();
    // Nothing of the abandoned call's landing point is left behind.
    raise(SIGSEGV);
    EXPECT_EQ(g_host_handler_calls, 1);
}

// The inner guard catches its own fault; the outer call goes on and can
// still be caught itself.
TEST_F(FaultGuardTest, NestedGuardsCatchAtTheInnermost) {
    struct Trace {
        GuardOutcome inner = GuardOutcome::completed;
        bool resumed = false;
    } trace;
    auto outer = [](void* context) {
        auto* t = static_cast<Trace*>(context);
        t->inner = posix_guarded_call([](void*) { raise(SIGBUS); }, nullptr);
        t->resumed = true;
        raise(SIGSEGV);
    };
    EXPECT_EQ(posix_guarded_call(outer, &trace), GuardOutcome::fault);
    EXPECT_EQ(trace.inner, GuardOutcome::fault);
    EXPECT_TRUE(trace.resumed);
    expect_host_handlers_installed();
    EXPECT_EQ(g_host_handler_calls, 0);
}

// A fault after a caught one: the signal must not be left blocked by the
// abandoned handler.
TEST_F(FaultGuardTest, RepeatedFaultsAreEachCaught) {
    InaccessiblePage page;
    ASSERT_NE(page.address(), MAP_FAILED);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(posix_guarded_call(read_from, page.address()), GuardOutcome::fault) << "round " << i;
    }
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    EXPECT_FALSE(sigismember(&blocked, SIGSEGV));
}

}  // namespace
}  // namespace kx
