// Faults in host callbacks inside the frame cycle, caught by the Win32 guard
// (the fake platform hands real faults to the system's guard).
#include <gtest/gtest.h>

#include "host/console.h"
#include "support/module_fixture.h"
#include "support/os_seam.h"

namespace kx::test {
namespace {

volatile int g_depth_limit = -1;

__attribute__((noinline)) int recurse(int depth) {
    volatile char frame[512];
    frame[0] = char(depth);
    if (depth == g_depth_limit) return 0;
    return recurse(depth + 1) + frame[0];
}

class Win32CycleFaultTest : public ModuleTest {
protected:
    // Connected, with the timed report due: the work pass asks service 115
    // inside the guarded part of the cycle, where on_service faults.
    void arm(void (*fault)()) {
        start();
        host.server_address = "10.0.0.5:960";
        cycles(2);
        ASSERT_TRUE(m().server_connected);
        host.timed_report = "report";
        fault_ = fault;
        host.on_service = [this](int code) {
            if (code == KX_SVC_TIMED_REPORT && fault_ != nullptr) fault_();
        };
        m().report_poll_tick = 0;
        notices_before_ = host.count_printed("O/S Exception Notice");
    }

    // Runs cycles until the work pass has met the fault once, then lets the
    // host go on without it.
    void run_through_fault() {
        for (int i = 0; i < 2; ++i) {
            platform.advance(100);
            EXPECT_EQ(ca(0), nullptr);
        }
        fault_ = nullptr;
    }

    void expect_caught_once_and_running() {
        EXPECT_EQ(m().exception_count, 1u);
        EXPECT_EQ(host.count_printed("O/S Exception Notice") - notices_before_, 1);
        // The host keeps running the module: a console line still works.
        post_line("KX_HOMEPATH");
        cycles(2);
        EXPECT_TRUE(host.printed_contains("C:\\game\\kx\\"));
        EXPECT_EQ(m().exception_count, 1u);
    }

    void (*fault_)() = nullptr;
    int notices_before_ = 0;
};

TEST_F(Win32CycleFaultTest, AccessViolationInHostCallback) {
    HostFaultHandler host_handler;
    arm([] { cause_access_violation(); });
    run_through_fault();
    expect_caught_once_and_running();
    EXPECT_TRUE(host_handler.receives_faults());
}

TEST_F(Win32CycleFaultTest, StackOverflowInHostCallback) {
    arm([] { recurse(0); });
    run_through_fault();
    expect_caught_once_and_running();
}

}  // namespace
}  // namespace kx::test
