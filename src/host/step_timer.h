#pragma once
// A developer's timer of the steps inside one ca call: where a long call's
// processor time goes. Built only with KX_STEP_TIMES (cmake -DKX_STEP_TIMES=ON);
// otherwise every use below compiles to nothing. With it, a call whose
// processor time reaches KX_STEP_REPORT_US microseconds (environment, 500
// unless set) prints one line to the standard error: the call's time and
// each step's (inclusive: a step inside another counts in both).
namespace kx {

#if KX_STEP_TIMES
class StepTimer {
public:
    explicit StepTimer(const char* name);
    ~StepTimer();
    StepTimer(const StepTimer&) = delete;
    StepTimer& operator=(const StepTimer&) = delete;

private:
    const char* name_;
    long long started_;
};
// The outermost timer of a call: prints the call's line when it ends.
class CallTimer {
public:
    explicit CallTimer(const char* name);
    ~CallTimer();
    CallTimer(const CallTimer&) = delete;
    CallTimer& operator=(const CallTimer&) = delete;

private:
    const char* name_;
    long long started_;
    bool outermost_;
};
#define KX_STEP_JOIN2(a, b) a##b
#define KX_STEP_JOIN(a, b) KX_STEP_JOIN2(a, b)
#define KX_STEP(name) ::kx::StepTimer KX_STEP_JOIN(kx_step_, __LINE__)(name)
#define KX_CALL(name) ::kx::CallTimer KX_STEP_JOIN(kx_call_, __LINE__)(name)
#else
#define KX_STEP(name) static_cast<void>(0)
#define KX_CALL(name) static_cast<void>(0)
#endif

}  // namespace kx
