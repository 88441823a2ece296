#include "platform/posix/fault_guard.h"

#include <csetjmp>
#include <csignal>

namespace kx {
namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int kSignalCount = sizeof kFaultSignals / sizeof kFaultSignals[0];

// Landing point of the innermost guard on this thread; null outside guards.
thread_local sigjmp_buf* t_landing = nullptr;

// The handlers the outermost guard replaced, for faults that are not ours.
struct sigaction g_outside[kSignalCount];

int index_of(int signal_number) {
    for (int i = 0; i < kSignalCount; ++i) {
        if (kFaultSignals[i] == signal_number) return i;
    }
    return 0;  // unreachable: on_fault is installed for these signals only
}

// A fault on a thread that is not inside a guard belongs to whoever handled
// it before us: call that handler, or let the default action happen.
void pass_on(int signal_number, siginfo_t* info, void* ucontext) {
    const struct sigaction& previous = g_outside[index_of(signal_number)];
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        if (previous.sa_sigaction != nullptr) previous.sa_sigaction(signal_number, info, ucontext);
        return;
    }
    if (previous.sa_handler == SIG_IGN) return;
    if (previous.sa_handler != SIG_DFL) {
        previous.sa_handler(signal_number);
        return;
    }
    // Default action: a real fault repeats under the default disposition once
    // the instruction is retried; a sent signal has to be raised again.
    signal(signal_number, SIG_DFL);
    if (info == nullptr || info->si_code <= 0) raise(signal_number);
}

extern "C" void on_fault(int signal_number, siginfo_t* info, void* ucontext) {
    sigjmp_buf* landing = t_landing;
    if (landing == nullptr) {
        pass_on(signal_number, info, ucontext);
        return;
    }
    siglongjmp(*landing, 1);
}

// Installs the handlers and restores the previous ones, and the enclosing
// guard's landing point, however the call ends.
class FaultScope {
public:
    FaultScope() : outer_landing_(t_landing) {
        struct sigaction ours = {};
        ours.sa_sigaction = on_fault;
        // SA_NODEFER: we leave the handler by siglongjmp, so the signal must
        // not stay blocked; the landing restores the mask saved at sigsetjmp.
        ours.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&ours.sa_mask);
        for (int i = 0; i < kSignalCount; ++i) sigaction(kFaultSignals[i], &ours, &previous_[i]);
        if (outer_landing_ == nullptr) {
            for (int i = 0; i < kSignalCount; ++i) g_outside[i] = previous_[i];
        }
    }

    ~FaultScope() {
        t_landing = outer_landing_;
        for (int i = kSignalCount - 1; i >= 0; --i) sigaction(kFaultSignals[i], &previous_[i], nullptr);
    }

    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;

private:
    sigjmp_buf* outer_landing_;
    struct sigaction previous_[kSignalCount];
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
