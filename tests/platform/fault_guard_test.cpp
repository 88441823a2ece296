#include "platform/posix/fault_guard.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <thread>

#include "support/small_stack.h"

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

// ---- A fault on another thread while a guard is up -------------------------

// What the host's handler saw when it ran.
struct Seen {
    volatile sig_atomic_t calls = 0;
    volatile sig_atomic_t with_info = 0;
    volatile sig_atomic_t mask_applied = 0;   // SIGUSR1, from the handler's sa_mask, was blocked
    volatile sig_atomic_t self_blocked = 0;
    volatile sig_atomic_t on_alt_stack = 0;
};
Seen g_seen;
void* g_fix_page = nullptr;  // made accessible by the handler, so the retry succeeds

void note(int signal_number, bool with_info) {
    g_seen.calls = g_seen.calls + 1;
    g_seen.with_info = with_info;
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    g_seen.mask_applied = sigismember(&now, SIGUSR1);
    g_seen.self_blocked = sigismember(&now, signal_number);
    stack_t stack = {};
    sigaltstack(nullptr, &stack);
    g_seen.on_alt_stack = (stack.ss_flags & SS_ONSTACK) != 0;
    mprotect(g_fix_page, size_t(sysconf(_SC_PAGESIZE)), PROT_READ | PROT_WRITE);
}
extern "C" void plain_host_handler(int signal_number) { note(signal_number, false); }
extern "C" void info_host_handler(int signal_number, siginfo_t*, void*) { note(signal_number, true); }

struct ForwardCase {
    const char* name;
    unsigned flags;
    bool thread_has_alt_stack;
    bool self_blocked;   // the signal itself, blocked unless SA_NODEFER
};
void PrintTo(const ForwardCase& c, std::ostream* out) { *out << c.name; }

class ForeignFaultTest : public FaultGuardTest, public ::testing::WithParamInterface<ForwardCase> {};

// The host's handler is called as the kernel would call it: its own form,
// its own mask, on its alternate stack when it asked for one, and reset to
// the default afterwards when it is one-shot.
TEST_P(ForeignFaultTest, GoesToTheHostHandlerWithItsOwnFlagsAndMask) {
    const ForwardCase& c = GetParam();
    struct sigaction host = {};
    if ((c.flags & SA_SIGINFO) != 0) {
        host.sa_sigaction = info_host_handler;
    } else {
        host.sa_handler = plain_host_handler;
    }
    host.sa_flags = static_cast<int>(c.flags);
    sigemptyset(&host.sa_mask);
    sigaddset(&host.sa_mask, SIGUSR1);
    ASSERT_EQ(sigaction(SIGSEGV, &host, nullptr), 0);

    InaccessiblePage page;
    ASSERT_NE(page.address(), MAP_FAILED);
    g_fix_page = page.address();
    g_seen = Seen{};
    struct Run {
        const ForwardCase* c;
        void* page;
    } run{&c, page.address()};
    auto guarded = [](void* context) {
        const Run* r = static_cast<const Run*>(context);
        std::thread other([r] {
            static char alt_stack[64 * 1024];
            if (r->c->thread_has_alt_stack) {
                stack_t stack = {};
                stack.ss_sp = alt_stack;
                stack.ss_size = sizeof alt_stack;
                sigaltstack(&stack, nullptr);
            }
            *static_cast<volatile int*>(r->page) = 1;  // faults once, then succeeds
            stack_t off = {};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        });
        other.join();
    };
    EXPECT_EQ(posix_guarded_call(guarded, &run), GuardOutcome::completed);

    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.with_info != 0, (c.flags & SA_SIGINFO) != 0);
    EXPECT_TRUE(g_seen.mask_applied);
    if ((c.flags & SA_RESETHAND) == 0) {
        EXPECT_EQ(g_seen.self_blocked != 0, c.self_blocked);
    }
    if ((c.flags & SA_ONSTACK) != 0) {
        EXPECT_TRUE(g_seen.on_alt_stack);
    }

    struct sigaction now = {};
    sigaction(SIGSEGV, nullptr, &now);
    if ((c.flags & SA_RESETHAND) != 0) {
        EXPECT_EQ(now.sa_handler, SIG_DFL) << "a one-shot handler is used up";
    } else if ((c.flags & SA_SIGINFO) != 0) {
        EXPECT_EQ(now.sa_sigaction, info_host_handler);
    } else {
        EXPECT_EQ(now.sa_handler, plain_host_handler);
    }
}

INSTANTIATE_TEST_SUITE_P(
    HostHandlers, ForeignFaultTest,
    ::testing::Values(ForwardCase{"Plain", 0, false, true}, ForwardCase{"Info", SA_SIGINFO, false, true},
                      ForwardCase{"NoDefer", SA_SIGINFO | SA_NODEFER, false, false},
                      ForwardCase{"OneShot", SA_RESETHAND, false, true},
                      ForwardCase{"OneShotInfo", SA_SIGINFO | SA_RESETHAND, false, true},
                      ForwardCase{"OnStack", SA_SIGINFO | SA_ONSTACK, true, true},
                      ForwardCase{"PlainOnStack", SA_ONSTACK, true, true}),
    [](const ::testing::TestParamInfo<ForwardCase>& info) { return std::string(info.param.name); });

// A host that ignores SIGSEGV cannot ignore a real access violation: without
// the guard the kernel ends the process, and with it so does the guard
// rather than retrying the instruction forever.
TEST(FaultGuardDeathTest, IgnoredRealFaultOnAnotherThreadStillEndsTheProcess) {
    EXPECT_EXIT(
        {
            signal(SIGSEGV, SIG_IGN);
            InaccessiblePage page;
            posix_guarded_call(
                [](void* address) {
                    std::thread other([address] { read_from(address); });
                    other.join();
                },
                page.address());
            _exit(0);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
}

// ---- Stack overflow inside the guard -----------------------------------------

TEST_F(FaultGuardTest, StackOverflowIsCaughtOnAnAlternateStack) {
    struct Outcome {
        GuardOutcome first = GuardOutcome::completed;
        GuardOutcome second = GuardOutcome::fault;
        stack_t before = {}, after = {};
    } outcome;
    test::on_small_stack([&outcome] {
        sigaltstack(nullptr, &outcome.before);
        outcome.first = posix_guarded_call([](void*) { test::overflow_the_stack(); }, nullptr);
        // The thread goes on, and its guard still works.
        outcome.second = posix_guarded_call([](void*) {}, nullptr);
        sigaltstack(nullptr, &outcome.after);
    });
    EXPECT_EQ(outcome.first, GuardOutcome::fault);
    EXPECT_EQ(outcome.second, GuardOutcome::completed);
    // The thread's own alternate stack (the sanitizer gives it one), or none,
    // as the guard found it.
    EXPECT_EQ(outcome.after.ss_flags, outcome.before.ss_flags);
    EXPECT_EQ(outcome.after.ss_sp, outcome.before.ss_sp);
    expect_host_handlers_installed();
    EXPECT_EQ(g_host_handler_calls, 0);
}

}  // namespace
}  // namespace kx
