#include <cstring>
#include <stdexcept>

#include "host/console.h"
#include "support/module_fixture.h"
#include "support/os_seam.h"
#include "support/small_stack.h"

namespace kx::test {
namespace {

class EntryTest : public ModuleTest {};

TEST_F(EntryTest, FixedQueriesNeedNoStartUp) {
    EXPECT_EQ(cb(KX_CB_VERSION), 1289);
    EXPECT_EQ(cb(KX_CB_CONST_19), 90000);
    EXPECT_EQ(cb(KX_CB_CONST_21), 90000);
    EXPECT_EQ(cb(KX_CB_CONST_22), 4);
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(cb(KX_CB_ENVELOPE_EXPONENT)), m().link.envelope_exponent);
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(cb(KX_CB_ENVELOPE_MODULUS)), m().link.envelope_modulus);
    EXPECT_EQ(cb(999), 0);
    EXPECT_EQ(cb(KX_CB_PROTECTION), 1);
    EXPECT_FALSE(m().initialised) << "numbers above 16 never run start-up";
}

TEST_F(EntryTest, QueriesThatNeedAHostRecordAnswerWithoutOne) {
    EXPECT_EQ(cb(KX_CB_IS_ACTIVE), 0);
    EXPECT_EQ(cb(KX_CB_ENABLE), 0);
    EXPECT_EQ(cb(KX_CB_ENABLED_STATE), -2);
    const char* empty = reinterpret_cast<const char*>(cb(KX_CB_COMPLETE));
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    EXPECT_TRUE(host.actions.empty());
}

TEST_F(EntryTest, WrongMagicFailsEveryCallWithLowBitsInHex) {
    host.rec().magic = 0x1234ABCD;
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(ca(0), kInitFailedText);
        platform.advance(100);
    }
    EXPECT_EQ(host.count_printed("(ABCD)"), 3);
    EXPECT_FALSE(m().initialised);
    // The module's callbacks are written before the magic is checked.
    EXPECT_NE(host.rec().module_digest, nullptr);
    EXPECT_NE(host.rec().module_connect_text, nullptr);
    // Posting an event fails the same way, with a message of its own.
    const char* line = "kx_ver";
    EXPECT_STREQ(reinterpret_cast<const char*>(cb(KX_CB_EVENT_CONSOLE, 6, reinterpret_cast<kx_word>(line))), kInitFailedText);
    EXPECT_TRUE(host.printed_contains("(A) "));
}

// A null record is refused at both exports, before and after start-up, and
// leaves the module as it was.
TEST_F(EntryTest, NullHostRecordIsRefusedWithoutAnyChange) {
    const char* line = "kx_ver";
    auto refused_everywhere = [&] {
        HostInterface* known = m().host;
        const uint32_t calls = m().cycle_calls;
        const size_t printed = host.printed.size();
        for (int budget : {0, -1, 100}) EXPECT_STREQ(module_ca(m(), nullptr, budget), kInitFailedText) << budget;
        for (int number : {KX_CB_EVENT_PACKET, KX_CB_EVENT_CONSOLE, 7, -2}) {
            EXPECT_STREQ(reinterpret_cast<const char*>(module_cb(m(), nullptr, number, 6, reinterpret_cast<kx_word>(line), 0)),
                         kInitFailedText)
                << number;
        }
        EXPECT_EQ(m().host, known);
        EXPECT_EQ(m().events.count, 0);
        EXPECT_EQ(m().cycle_calls, calls);
        EXPECT_EQ(host.printed.size(), printed);
    };
    refused_everywhere();
    EXPECT_FALSE(m().initialised);
    EXPECT_TRUE(host.service_calls.empty()) << "not even start-up was tried";

    start();
    host.server_address = "10.0.0.5:960";
    cycles(2);
    refused_everywhere();
    EXPECT_EQ(m().host, host.record());
    // Numbers above 16 keep working on the known record.
    EXPECT_EQ(module_cb(m(), nullptr, KX_CB_ENABLED_STATE, 0, 0, 0), 0);
    cycles(2);
    EXPECT_EQ(m().exception_count, 0u);
}

TEST_F(EntryTest, NegativeBudgetWithEmptyQueueDoesNotStart) {
    EXPECT_EQ(ca(-1), nullptr);
    EXPECT_FALSE(m().initialised);
    EXPECT_TRUE(host.service_calls.empty());
}

TEST_F(EntryTest, SwitchingOnTwiceLoadsOnce) {
    host.cvars["cl_kestrix"] = "0";
    ca(0);
    EXPECT_FALSE(m().enabled);
    std::memset(host.rec().console_prefix, 0, sizeof host.rec().console_prefix);
    EXPECT_EQ(cb(KX_CB_ENABLE), 0);
    EXPECT_TRUE(m().enabled);
    EXPECT_STREQ(host.rec().console_prefix, kDefaultConsolePrefix);
    EXPECT_EQ(host.cvars["cl_kestrix"], "1");
    std::memset(host.rec().console_prefix, 0, sizeof host.rec().console_prefix);
    cb(KX_CB_ENABLE);
    EXPECT_EQ(host.actions.size(), 2u) << "the variable is written again";
    EXPECT_STREQ(host.rec().console_prefix, "") << "but nothing is loaded a second time";
    EXPECT_EQ(cb(KX_CB_IS_ACTIVE), 1);
    EXPECT_EQ(cb(KX_CB_ENABLED_STATE), 0);
}

TEST_F(EntryTest, SwitchingOffTakesEffectNextTime) {
    start();
    EXPECT_EQ(cb(KX_CB_DISABLE_NEXT), 0);
    EXPECT_EQ(host.cvars["cl_kestrix"], "0");
    EXPECT_TRUE(host.printed_contains("The Kestrix Client will be disabled the NEXT TIME upon startup."));
    EXPECT_TRUE(m().enabled);
    EXPECT_EQ(cb(KX_CB_IS_ACTIVE), 0) << "the variable no longer begins with 1";
}

TEST_F(EntryTest, DigestCallbackGivesSeededMd5) {
    start();
    auto digest = host.rec().module_digest;
    EXPECT_STREQ(digest("abc", 3, 0), "900150983CD24FB0D6963F7D28E17F72");
    std::string seeded = digest("abc", 3, 7);
    EXPECT_NE(seeded, "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(seeded, digest("abc", 3, 7));
    EXPECT_EQ(host.rec().module_zero_callback(5, 6), 0);
    host.rec().module_idle_callback();
}

TEST_F(EntryTest, FullQueueOverflows) {
    start();
    for (int i = 0; i < kEventQueueSize; ++i) EXPECT_EQ(cb(7, 0, 0, 0), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(cb(7, 0, 0, 0)), kEventOverflowText);
    EXPECT_EQ(m().events.count, kEventQueueSize);
}

// A host callback that faults inside a cycle: caught, counted, reported once,
// and the host's own handler is still in place afterwards.
TEST_F(EntryTest, FaultInsideCycleIsCaughtAndHostHandlersStay) {
    HostFaultHandler host_handler;
    start();
    // Faults only in the server-address read of the guarded part: the
    // timed report asks code 115 there.
    host.server_address = "10.0.0.5:960";
    cycles(2);
    ASSERT_TRUE(m().server_connected);
    host.timed_report = "report";
    host.on_service = [](int code) {
        if (code == KX_SVC_TIMED_REPORT) {
            cause_access_violation();
        }
    };
    m().report_poll_tick = 0;
    int before_count = host.count_printed("O/S Exception Notice");
    for (int i = 0; i < 2; ++i) {
        platform.advance(100);
        EXPECT_EQ(ca(0), nullptr);
    }
    EXPECT_EQ(m().exception_count, 1u);
    EXPECT_EQ(host.count_printed("O/S Exception Notice") - before_count, 1);

    EXPECT_TRUE(host_handler.receives_faults());
}

// A host callback that recurses until the stack overflows, called from the
// cycle: caught like any fault, and the game goes on calling the module.
TEST_F(EntryTest, StackOverflowInHostCallbackIsCaughtAndTheGameGoesOn) {
    start();
    host.server_address = "10.0.0.5:960";
    cycles(2);
    ASSERT_TRUE(m().server_connected);
    host.timed_report = "report";
    host.on_service = [](int code) {
        if (code == KX_SVC_TIMED_REPORT) overflow_the_stack();
    };
    m().report_poll_tick = 0;
    on_small_stack([this] {
        for (int i = 0; i < 2; ++i) {
            platform.advance(100);
            ca(0);
        }
    });
    EXPECT_EQ(m().exception_count, 1u);
    EXPECT_EQ(host.count_printed("O/S Exception Notice"), 1);

    host.on_service = nullptr;
    host.printed.clear();
    on_small_stack([this] {
        post_line("kx_Sleep 70");
        cycles(4);
    });
    EXPECT_TRUE(host.printed_contains("kx_Sleep = 70"));
    EXPECT_EQ(m().exception_count, 1u);
}

TEST_F(EntryTest, CxxExceptionInsideCycleIsCaughtAndCanBeSilenced) {
    start();
    host.server_address = "10.0.0.5:960";
    cycles(2);
    host.on_service = [](int code) {
        if (code == KX_SVC_TIMED_REPORT) throw std::runtime_error("host trouble");
    };
    host.timed_report = "x";
    m().settings.ignore_exceptions = 1;
    m().report_poll_tick = 0;
    platform.advance(100);
    ca(0);
    platform.advance(100);
    ca(0);
    EXPECT_EQ(m().exception_count, 1u);
    EXPECT_FALSE(host.printed_contains("O/S Exception Notice"));
}

}  // namespace
}  // namespace kx::test
