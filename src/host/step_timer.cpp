#include "host/step_timer.h"

#if KX_STEP_TIMES
#include <cstdio>
#include <cstdlib>
#include <ctime>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kx {

namespace {

constexpr int kMaxSteps = 48;

struct Step {
    const char* name;
    long long spent;
    int count;
};

struct Calls {
    Step steps[kMaxSteps];
    int used = 0;
    int depth = 0;
    long long report_from = -1;
};

Calls calls;

// Processor time of the calling thread, in nanoseconds. Windows counts a
// thread's time in steps of the scheduler's tick: there the steps are timed
// by the wall clock.
long long thread_nanoseconds() {
#ifdef _WIN32
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<long long>(static_cast<double>(count.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart));
#else
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
#endif
}

long long report_threshold() {
    if (calls.report_from < 0) {
        const char* text = std::getenv("KX_STEP_REPORT_US");
        calls.report_from = (text != nullptr ? std::atoll(text) : 500) * 1000;
    }
    return calls.report_from;
}

}  // namespace

StepTimer::StepTimer(const char* name) : name_(name), started_(thread_nanoseconds()) { calls.depth += 1; }

StepTimer::~StepTimer() {
    const long long spent = thread_nanoseconds() - started_;
    calls.depth -= 1;
    for (int i = 0; i < calls.used; ++i) {
        if (calls.steps[i].name == name_) {
            calls.steps[i].spent += spent;
            calls.steps[i].count += 1;
            return;
        }
    }
    if (calls.used < kMaxSteps) calls.steps[calls.used++] = Step{name_, spent, 1};
}

CallTimer::CallTimer(const char* name)
    : name_(name), started_(thread_nanoseconds()), outermost_(calls.depth == 0) {
    calls.depth += 1;
    if (outermost_) calls.used = 0;
}

CallTimer::~CallTimer() {
    calls.depth -= 1;
    if (!outermost_) return;
    const long long spent = thread_nanoseconds() - started_;
    if (spent >= report_threshold()) {
        std::fprintf(stderr, "kx step: %s %.3f ms:", name_, spent / 1e6);
        for (int i = 0; i < calls.used; ++i) {
            if (calls.steps[i].spent < 20000) continue;
            std::fprintf(stderr, " %s %.3f", calls.steps[i].name, calls.steps[i].spent / 1e6);
            if (calls.steps[i].count > 1) std::fprintf(stderr, " (x%d)", calls.steps[i].count);
        }
        std::fputc('\n', stderr);
    }
    calls.used = 0;
}

}  // namespace kx
#endif
