#include "platform/posix/fault_guard.h"

#include <pthread.h>

#include <atomic>
#include <csetjmp>
#include <csignal>

namespace kx {
namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int kSignalCount = sizeof kFaultSignals / sizeof kFaultSignals[0];

// Landing point of the innermost guard on this thread; null outside guards.
// Initial-exec: a fault on a thread that never entered a guard reads it from
// inside the signal handler, where a lazily allocated TLS block could not be
// made safely.
thread_local sigjmp_buf* t_landing __attribute__((tls_model("initial-exec"))) = nullptr;

// The handlers the outermost guard replaced, for faults that are not ours.
// A one-shot handler (SA_RESETHAND) that has been used is SIG_DFL here, and
// the guard puts back what is here.
struct sigaction g_outside[kSignalCount];

// Where the fault handler runs when the stack itself overflowed. One for the
// process, held by one guarding thread at a time (the host calls the module
// from one thread at a time); a thread that finds it taken, or that has an
// alternate stack of its own, goes without it.
constexpr size_t kAltStackSize = 64 * 1024;
alignas(64) char g_alt_stack[kAltStackSize];
std::atomic<bool> g_alt_stack_taken{false};

int index_of(int signal_number) {
    for (int i = 0; i < kSignalCount; ++i) {
        if (kFaultSignals[i] == signal_number) return i;
    }
    return 0;  // unreachable: on_fault is installed for these signals only
}

// No handler to call: the default action happens, as it would have without
// the guard. A genuine fault repeats under the default disposition once the
// instruction is retried; a sent signal has to be raised again.
void take_default_action(int signal_number, bool genuine) {
    signal(signal_number, SIG_DFL);
    if (!genuine) raise(signal_number);
}

// A fault on a thread that is not inside a guard belongs to whoever handled
// it before us. Their handler is called as the kernel would have called it:
// in its own form (SA_SIGINFO or not), with its own mask added (and the
// signal itself unless SA_NODEFER), reset to the default first when it is
// one-shot (SA_RESETHAND). Our handler is installed with SA_ONSTACK, so a
// handler that asked for the thread's alternate stack runs on it.
void pass_on(int signal_number, siginfo_t* info, void* ucontext) {
    struct sigaction& previous = g_outside[index_of(signal_number)];
    // Raised by the faulting instruction itself rather than sent; such a
    // fault cannot be ignored (the kernel would end the process).
    const bool genuine = info != nullptr && info->si_code > 0;
    if (previous.sa_handler == SIG_DFL || (previous.sa_handler == SIG_IGN && genuine)) {
        take_default_action(signal_number, genuine);
        return;
    }
    if (previous.sa_handler == SIG_IGN) return;

    const struct sigaction handler = previous;
    if ((handler.sa_flags & SA_RESETHAND) != 0) {
        previous.sa_handler = SIG_DFL;
        previous.sa_flags &= ~(SA_SIGINFO | SA_RESETHAND);
    }
    sigset_t blocked = handler.sa_mask;
    if ((handler.sa_flags & SA_NODEFER) == 0) sigaddset(&blocked, signal_number);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    if ((handler.sa_flags & SA_SIGINFO) != 0) {
        handler.sa_sigaction(signal_number, info, ucontext);
    } else {
        handler.sa_handler(signal_number);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

extern "C" void on_fault(int signal_number, siginfo_t* info, void* ucontext) {
    sigjmp_buf* landing = t_landing;
    if (landing == nullptr) {
        pass_on(signal_number, info, ucontext);
        return;
    }
    siglongjmp(*landing, 1);
}

// Installs the handlers (and, where the thread has none, the alternate
// stack) and restores what was there, and the enclosing guard's landing
// point, however the call ends.
class FaultScope {
public:
    FaultScope() : outer_landing_(t_landing) {
        install_alternate_stack();
        struct sigaction ours = {};
        ours.sa_sigaction = on_fault;
        // SA_NODEFER: we leave the handler by siglongjmp, so the signal must
        // not stay blocked; the landing restores the mask saved at sigsetjmp.
        // SA_ONSTACK: a stack overflow leaves no room on the stack itself.
        ours.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
        sigemptyset(&ours.sa_mask);
        for (int i = 0; i < kSignalCount; ++i) sigaction(kFaultSignals[i], &ours, &previous_[i]);
        if (outer_landing_ == nullptr) {
            for (int i = 0; i < kSignalCount; ++i) g_outside[i] = previous_[i];
        }
    }

    ~FaultScope() {
        t_landing = outer_landing_;
        for (int i = kSignalCount - 1; i >= 0; --i) {
            sigaction(kFaultSignals[i], outer_landing_ == nullptr ? &g_outside[i] : &previous_[i], nullptr);
        }
        remove_alternate_stack();
    }

    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;

private:
    void install_alternate_stack() {
        stack_t current = {};
        if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
        bool free_stack = false;
        if (!g_alt_stack_taken.compare_exchange_strong(free_stack, true)) return;
        stack_t ours = {};
        ours.ss_sp = g_alt_stack;
        ours.ss_size = sizeof g_alt_stack;
        if (sigaltstack(&ours, nullptr) != 0) {
            g_alt_stack_taken.store(false);
            return;
        }
        installed_stack_ = true;
    }

    void remove_alternate_stack() {
        if (!installed_stack_) return;
        stack_t off = {};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        g_alt_stack_taken.store(false);
    }

    sigjmp_buf* outer_landing_;
    struct sigaction previous_[kSignalCount];
    bool installed_stack_ = false;
};

}  // namespace

GuardOutcome posix_guarded_call(void (*fn)(void*), void* context) {
    FaultScope scope;
    sigjmp_buf landing;
    // Saving the signal mask costs a system call but brings back the mask of
    // the guarded code's caller whatever the faulting code had blocked.
    if (sigsetjmp(landing, 1) != 0) return GuardOutcome::fault;
    t_landing = &landing;
    fn(context);
    return GuardOutcome::completed;
}

}  // namespace kx
