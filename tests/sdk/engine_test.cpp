// The server SDK's engine through its C API with a started module on the
// other end (the peer's module-side fixture): the game carries the bytes
// both ways as it would, and a fake clock passes the time to both.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "kestrix/server.h"
#include "support/connected_fixture.h"

namespace kx::test {
namespace {

// Has to stay below the max_clients of 8 that make() sets, which allows slots 0 to 7.
constexpr int kSlot = 5;

// Each test calls make() once, then moves both sides on with round() or until(). All events the
// engine gives out are kept in order in events, and the helpers search that list instead of asking
// the engine again.
class EngineWithModule : public ConnectedTest {
protected:
    // The fixture owns the handle. make() overwrites it without destroying an earlier one, hence
    // one call a test.
    void TearDown() override { kx_server_destroy(server); }

    void make(const char* rules = "com_maxfps in 30 125\nr_gamma in 0.5 1.5\n", bool kick = true,
              uint32_t scan_period_ms = 0, uint32_t screenshot_period_ms = 0) {
        // The defaults also fill in the struct size and ABI version that kx_server_create checks,
        // so they must come before the changes.
        kx_server_settings s;
        ASSERT_EQ(kx_server_default_settings(&s), KX_SERVER_OK);
        s.max_clients = 8;
        s.kick_on_violation = kick ? 1 : 0;
        // Taken from the member and not from a parameter: a test has to set kick_on_finding before
        // it calls make().
        s.kick_on_finding = kick_on_finding ? 1 : 0;
        s.scan_period_ms = scan_period_ms;
        s.screenshot_period_ms = screenshot_period_ms;
        s.screenshot_timeout_ms = 20000;
        s.agent_version = 7;  // the one the module runs
        ASSERT_EQ(kx_server_create(&s, &server), KX_SERVER_OK);
        int line = 0;
        ASSERT_EQ(kx_server_set_rules(server, rules, &line), KX_SERVER_OK) << line;
        // The client enters after the rules are set, so they are in place for its first handshake.
        ASSERT_EQ(kx_server_client_entered(server, kSlot, "Player", "10.0.0.7:27960"), KX_SERVER_OK);
    }

    // One round trip: the engine's frame and payloads to the module, the
    // module's cycles and its payloads back to the engine.
    void round() {
        // Two sleep periods, to match the two module cycles run below; otherwise the engine's
        // timeouts and the module's repeat times would drift apart.
        now += 2 * uint64_t(m().settings.sleep_ms);
        ASSERT_EQ(kx_server_frame(server, now), KX_SERVER_OK);
        unsigned char buffer[KX_SERVER_MAX_PAYLOAD];
        size_t size = 0;
        while (kx_server_next_payload_for(server, kSlot, buffer, sizeof buffer, &size) == KX_SERVER_OK) {
            // Plain frames start with "KX_P", so the byte at index 3 tells them from other frames.
            plain_sent += size > 4 && buffer[3] == 'P';
            cb(KX_CB_EVENT_PACKET, kx_word(size), reinterpret_cast<kx_word>(buffer));
        }
        // Only what the two cycles below send is carried back to the engine.
        host.sent.clear();
        cycles(2);
        for (const peer::Bytes& sent : host.sent) {
            ASSERT_EQ(kx_server_client_payload(server, kSlot, sent.data(), sent.size()), KX_SERVER_OK);
        }
        host.sent.clear();
        // Read after the module's payloads went in, so the events they caused belong to this same
        // round.
        kx_server_event e;
        while (kx_server_next_event(server, &e) == KX_SERVER_OK) events.push_back(e);
    }

    // Rounds until an event of the kind came; the event, or null.
    const kx_server_event* until(kx_server_event_kind kind, int most = 400) {
        // Looks through the events already collected before it runs a round. With most = 1 that
        // means only what has come so far; whatever the last round brings is left for the next
        // call.
        for (int i = 0; i < most; ++i) {
            for (size_t k = seen; k < events.size(); ++k) {
                if (events[k].kind == kind) {
                    // The cursor moves past the match, and so past events of other kinds before
                    // it: a later call finds only what came after. The returned pointer points
                    // into the vector, so copy what you need before the next round(), which may
                    // move the elements.
                    seen = k + 1;
                    return &events[k];
                }
            }
            round();
        }
        return nullptr;
    }

    // Joins all log lines since the start, whatever the cursor has passed; mostly used to explain
    // a failed check.
    std::string log_text() const {
        std::string all;
        for (const auto& e : events) {
            if (e.kind == KX_SERVER_EVENT_LOG) all += std::string(e.text) + "\n";
        }
        return all;
    }

    // Counts over the whole list and ignores the cursor.
    int count(kx_server_event_kind kind) const {
        int n = 0;
        for (const auto& e : events) n += e.kind == kind;
        return n;
    }

    kx_server* server = nullptr;
    bool kick_on_finding = false;
    uint64_t now = 5000;
    std::vector<kx_server_event> events;
    // Index of the first event until() has not yet passed.
    size_t seen = 0;
    int plain_sent = 0;
};

TEST_F(EngineWithModule, HandshakeKeysTheLinkAndAQueryIsAnswered) {
    host.cvars["r_gamma"] = "1.2";
    make();
    const kx_server_event* connected = until(KX_SERVER_EVENT_CONNECTED);
    ASSERT_NE(connected, nullptr) << log_text();
    EXPECT_EQ(connected->slot, kSlot);
    EXPECT_EQ(uint32_t(connected->code), m().session_id);
    kx_server_client_state state{};
    // Tells the library how large the caller's struct is; it is set before each
    // kx_server_client_info call.
    state.struct_size = sizeof state;
    ASSERT_EQ(kx_server_client_info(server, kSlot, &state), KX_SERVER_OK);
    EXPECT_TRUE(state.linked);
    EXPECT_EQ(state.frames_dropped, 0u) << "an honest module loses nothing to the bounds";

    ASSERT_EQ(kx_server_query_cvar(server, kSlot, "r_gamma"), KX_SERVER_OK);
    const kx_server_event* value = nullptr;
    // Values of other cvars may arrive first. Each one turned down is already behind the cursor,
    // so the loop moves on, and it ends with null once no further value comes within 400 rounds.
    while ((value = until(KX_SERVER_EVENT_CVAR_VALUE)) != nullptr && std::string(value->name) != "r_gamma") {
    }
    ASSERT_NE(value, nullptr) << log_text();
    EXPECT_STREQ(value->value, "1.2");
    EXPECT_EQ(value->ok, 0) << "an answer, not a report";
}

TEST_F(EngineWithModule, AValueOutsideTheRuleIsAViolationWithItsRuleAndAKick) {
    // Both cvars start inside their rules, so the later change to 500 is the only breach.
    host.cvars["com_maxfps"] = "85";
    host.cvars["r_gamma"] = "1";
    make();
    ASSERT_NE(until(KX_SERVER_EVENT_CONNECTED), nullptr) << log_text();
    for (int i = 0; i < 20; ++i) round();  // the rules reach the module
    host.cvars["com_maxfps"] = "500";
    const kx_server_event* violation = until(KX_SERVER_EVENT_VIOLATION, 2000);
    ASSERT_NE(violation, nullptr) << log_text();
    EXPECT_STREQ(violation->name, "com_maxfps");
    EXPECT_STREQ(violation->value, "500");
    EXPECT_STREQ(violation->text, "com_maxfps in 30 125");
    EXPECT_EQ(violation->number, 1);
    // With a limit of 1 the kick must already be in the list behind the violation, which means
    // both came in the same round.
    const kx_server_event* kick = until(KX_SERVER_EVENT_KICK, 1);
    ASSERT_NE(kick, nullptr);
    EXPECT_EQ(kick->slot, kSlot);
    // The engine's log lines put rules and values in quotes; the text of a kick must hold none.
    EXPECT_EQ(std::string(kick->text).find('"'), std::string::npos) << kick->text;
    EXPECT_NE(std::string(kick->text).find("com_maxfps in 30 125"), std::string::npos) << kick->text;
}

// The module repeats its report every 10 s while the value stays outside:
// one breach is one violation and one line, and its end is a line too.
TEST_F(EngineWithModule, OneBreachIsOneViolationHoweverOftenItIsReported) {
    host.cvars["com_maxfps"] = "85";
    host.cvars["r_gamma"] = "1";
    // Violation kicks are off, so the client can stay through the repeated reports and the second
    // breach.
    make("com_maxfps in 30 125\nr_gamma in 0.5 1.5\n", false);
    ASSERT_NE(until(KX_SERVER_EVENT_CONNECTED), nullptr) << log_text();
    for (int i = 0; i < 20; ++i) round();
    // Hides the fixture's count() inside this test and adds a search in the event's text, so that
    // one LOG line can be told from another.
    auto count = [&](kx_server_event_kind kind, const std::string& line) {
        int n = 0;
        for (const auto& e : events) n += e.kind == kind && std::string(e.text).find(line) != std::string::npos;
        return n;
    };
    auto violations = [&] {
        kx_server_client_state state{};
        state.struct_size = sizeof state;
        EXPECT_EQ(kx_server_client_info(server, kSlot, &state), KX_SERVER_OK);
        return state.violations;
    };
    // Log lines are counted apart from VIOLATION events, since either could repeat without the
    // other.
    auto reports = [&] {
        int n = 0;
        for (const auto& e : events) n += e.kind == KX_SERVER_EVENT_LOG && std::string(e.text).find("VIOLATION") != std::string::npos;
        return n;
    };
    host.cvars["com_maxfps"] = "500";
    ASSERT_NE(until(KX_SERVER_EVENT_VIOLATION, 2000), nullptr) << log_text();
    // A minute of the module's repeated reports of the same breach.
    const uint64_t breach_at = now;
    while (now - breach_at < 60000) round();
    // At one report every 10 s the minute holds about six repeats. The event, the log line and the
    // client's counter must each show a single breach.
    EXPECT_EQ(count(KX_SERVER_EVENT_VIOLATION, ""), 1);
    EXPECT_EQ(reports(), 1) << log_text();
    EXPECT_EQ(violations(), 1u);

    // Back inside: the module goes quiet, the engine asks and logs the end.
    host.cvars["com_maxfps"] = "125";
    const uint64_t back_at = now;
    while (now - back_at < 40000 && count(KX_SERVER_EVENT_LOG, "is inside the rule") == 0) round();
    EXPECT_EQ(count(KX_SERVER_EVENT_LOG, "com_maxfps = \"125\" is inside the rule \"com_maxfps in 30 125\" again"), 1)
        << log_text();
    for (int i = 0; i < 200; ++i) round();
    EXPECT_EQ(count(KX_SERVER_EVENT_LOG, "is inside the rule"), 1) << "the end of a breach is said once";

    // Leaving the range again is a new breach.
    host.cvars["com_maxfps"] = "20";
    ASSERT_NE(until(KX_SERVER_EVENT_VIOLATION, 2000), nullptr) << log_text();
    const uint64_t second_at = now;
    while (now - second_at < 30000) round();
    EXPECT_EQ(count(KX_SERVER_EVENT_VIOLATION, ""), 2);
    EXPECT_EQ(reports(), 2) << log_text();
    EXPECT_EQ(violations(), 2u);
}

TEST_F(EngineWithModule, BindingQueryAndScanAnswersComeAsEvents) {
    host.bindings[13] = "+attack";
    make();
    ASSERT_NE(until(KX_SERVER_EVENT_CONNECTED), nullptr) << log_text();
    ASSERT_EQ(kx_server_query_bindings(server, kSlot, "+attack"), KX_SERVER_OK);
    const kx_server_event* bindings = until(KX_SERVER_EVENT_BINDINGS);
    ASSERT_NE(bindings, nullptr) << log_text();
    EXPECT_GE(bindings->number, 1);
    EXPECT_NE(std::string(bindings->text).find("+attack"), std::string::npos);

    // An unknown scan name is refused at the call itself, so no request goes out that would never
    // be answered.
    EXPECT_EQ(kx_server_request_scan(server, kSlot, "nonsense", nullptr), KX_SERVER_ERROR_UNKNOWN);
    ASSERT_EQ(kx_server_request_scan(server, kSlot, "driver", nullptr), KX_SERVER_OK);
    const kx_server_event* result = until(KX_SERVER_EVENT_SCAN_RESULT);
    ASSERT_NE(result, nullptr) << log_text();
    int selector = 0;
    ASSERT_EQ(kx_server_scan_selector("driver", &selector), KX_SERVER_OK);
    // The result carries the scan's selector and not its name; kx_server_scan_selector turns the
    // name into the same number.
    EXPECT_EQ(result->code, selector);
}

// A finding is logged with the client's number and name; with
// kick_on_finding it also kicks, once, for a reason that names the report
// and nothing of what was found. Information results never kick.
class FindingKick : public EngineWithModule, public ::testing::WithParamInterface<bool> {};

TEST_P(FindingKick, AFindingIsLoggedWithTheClientAndKicksOnlyWhenAsked) {
    const bool kick = GetParam();
    kick_on_finding = kick;
    // Kicks for violations are off, so a kick seen in this test can only come from the finding.
    make("com_maxfps in 30 125\n", false);
    ASSERT_NE(until(KX_SERVER_EVENT_CONNECTED), nullptr) << log_text();

    ASSERT_EQ(kx_server_request_scan(server, kSlot, "wxmemory", nullptr), KX_SERVER_OK);
    ASSERT_NE(until(KX_SERVER_EVENT_SCAN_RESULT), nullptr) << log_text();
    // Checked before the tracer appears, while a scan result is the only thing that could have led
    // to a kick.
    EXPECT_EQ(count(KX_SERVER_EVENT_KICK), 0) << "a result is information";

    TracerState tracer;
    tracer.known = tracer.attached = true;
    tracer.process_id = 4321;
    std::snprintf(tracer.name, sizeof tracer.name, "%s", "trainer64");
    platform.set_tracer(tracer);
    const kx_server_event* finding = until(KX_SERVER_EVENT_FINDING, 2000);
    ASSERT_NE(finding, nullptr) << log_text();
    EXPECT_STREQ(finding->name, "tracer");
    EXPECT_NE(log_text().find("FINDING on client 5 (Player): tracer (signature 0): 4321 trainer64"), std::string::npos)
        << log_text();
    // The tracer has been reported by now; asking for the same check gives the engine a second
    // report of it to recognise.
    ASSERT_EQ(kx_server_request_scan(server, kSlot, "tracer", nullptr), KX_SERVER_OK);
    for (int i = 0; i < 200; ++i) round();
    ASSERT_EQ(count(KX_SERVER_EVENT_KICK), kick ? 1 : 0) << log_text();
    // The requested scan tells the same tracer again: the operator hears it once.
    EXPECT_EQ(count(KX_SERVER_EVENT_FINDING), 1) << log_text();
    const std::string logged = log_text();
    // Searches again from one character past the first match, so a second "FINDING on" anywhere in
    // the log fails the test.
    EXPECT_EQ(logged.find("FINDING on", logged.find("FINDING on") + 1), std::string::npos) << logged;
    if (!kick) return;
    // The cursor stands just behind the finding, so this also shows that the kick came after it.
    const kx_server_event* k = until(KX_SERVER_EVENT_KICK, 1);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->slot, kSlot);
    EXPECT_STREQ(k->name, "tracer");
    const std::string reason = k->text;
    EXPECT_NE(reason.find("tracer check"), std::string::npos) << reason;
    for (const char* detail : {"4321", "trainer64", "\""}) EXPECT_EQ(reason.find(detail), std::string::npos) << reason;
}

// Runs the test twice, with kick_on_finding false and then true.
INSTANTIATE_TEST_SUITE_P(KickOffAndOn, FindingKick, ::testing::Bool());

TEST_F(EngineWithModule, SignaturesGoOutOnceKeyedAndTheSchedulesRunOnTheClock) {
    make("com_maxfps in 30 125\n", false, 60000, 10000);
    int line = 0;
    // Set while the link is not yet keyed, so the engine has to hold the list back until the
    // handshake is done. The two records are one file name and one MD5 with digits in both cases.
    ASSERT_EQ(kx_server_set_signatures(server, "name kxcheat.so\nmd5 0123456789abcdef0123456789ABCDEF\n", &line),
              KX_SERVER_OK);
    const kx_server_event* connected = until(KX_SERVER_EVENT_CONNECTED);
    ASSERT_NE(connected, nullptr) << log_text();
    // Copied out because the rounds that follow may move the event that connected points to.
    const uint64_t keyed_at = connected->time_ms;
    const kx_server_event* held = until(KX_SERVER_EVENT_SIGNATURES);
    ASSERT_NE(held, nullptr) << log_text();
    // Both records were taken, and the code of 0 goes with a list accepted whole.
    EXPECT_EQ(held->number, 2);
    EXPECT_EQ(held->code, 0);

    // The schedule's full scan, 30 s after the handshake and not before.
    const kx_server_event* scan = until(KX_SERVER_EVENT_SCAN_RESULT, 4000);
    ASSERT_NE(scan, nullptr) << log_text();
    EXPECT_EQ(scan->code, int('+'));
    // The first scheduled scan does not wait for the full period of 60 s: it has to fall from 30 s
    // up to, but not including, 40 s after the handshake.
    EXPECT_GE(scan->time_ms, keyed_at + 30000);
    EXPECT_LT(scan->time_ms, keyed_at + 40000);

    // The periodic screenshot was asked for; it comes whole or is given up.
    EXPECT_NE(log_text().find("requested (periodic)"), std::string::npos) << log_text();
    // Searched from behind the scan result, so this is a screenshot that ended after it. Either
    // outcome counts, as make() gives a screenshot 20 s before it is given up.
    const kx_server_event* shot = until(KX_SERVER_EVENT_SCREENSHOT, 4000);
    ASSERT_NE(shot, nullptr) << log_text();
    EXPECT_EQ(shot->code, 1) << "a periodic one";
}

TEST_F(EngineWithModule, AModuleThatRestartedIsTakenUnderItsNewSessionAndKeyedAgain) {
    host.cvars["com_maxfps"] = "85";
    host.cvars["r_gamma"] = "1";
    make();
    ASSERT_NE(until(KX_SERVER_EVENT_CONNECTED), nullptr) << log_text();
    const uint32_t first_session = m().session_id;

    // The game loads the module again: a new process state, a new session.
    module = std::make_unique<Module>(platform);
    // The assignment above destroyed the first module, so callbacks must be pointed at the new one
    // before anything is delivered again.
    set_callback_module(module.get());
    platform.advance(4321);
    start();
    cycles(2);
    // The new module object does not have the version the first one was given; it must match the 7
    // in make(), so that the agent is not what differs.
    m().agent_version = 7;
    // Without two different ids the engine would have nothing to tell the restart by, and the
    // checks below would mean nothing.
    ASSERT_NE(m().session_id, first_session);

    // The next handshake's plain frames name the old session: the module
    // answers with its new one, which is taken as a restart.
    ASSERT_EQ(kx_server_want_agent_version(server, kSlot, 7), KX_SERVER_OK);
    const kx_server_event* restarted = until(KX_SERVER_EVENT_RESTARTED);
    ASSERT_NE(restarted, nullptr) << log_text();
    EXPECT_EQ(uint32_t(restarted->code), m().session_id);
    // The cursor is past the restart, so this is a second CONNECTED: the link was keyed again and
    // not merely renamed.
    const kx_server_event* connected = until(KX_SERVER_EVENT_CONNECTED);
    ASSERT_NE(connected, nullptr) << log_text();
    EXPECT_EQ(uint32_t(connected->code), m().session_id);
}

TEST_F(EngineWithModule, ASilentLinkIsAskedItsSessionWithoutAWordToThePlayer) {
    host.cvars["com_maxfps"] = "85";
    host.cvars["r_gamma"] = "1";
    make();
    ASSERT_NE(until(KX_SERVER_EVENT_CONNECTED), nullptr) << log_text();
    // Lets the traffic that follows the handshake run out, so that the counts below cover only the
    // quiet link.
    for (int i = 0; i < 60; ++i) round();
    host.printed.clear();
    plain_sent = 0;
    for (int i = 0; i < 500; ++i) round();  // a minute: the silent link is asked a few times
    EXPECT_GE(plain_sent, 2) << "plain frames asked which session the module holds";
    // Goes through everything since CONNECTED without waiting for more: the module's answers named
    // the same session, so none was taken as a restart.
    EXPECT_EQ(until(KX_SERVER_EVENT_RESTARTED, 1), nullptr);
    EXPECT_FALSE(host.printed_contains("Kestrix anti-cheat on this server"));
    kx_server_client_state state{};
    state.struct_size = sizeof state;
    ASSERT_EQ(kx_server_client_info(server, kSlot, &state), KX_SERVER_OK);
    EXPECT_TRUE(state.linked);
    EXPECT_EQ(state.session_id, m().session_id);
    EXPECT_EQ(state.frames_dropped, 0u);
}

TEST_F(EngineWithModule, TheCApiRefusesWhatItCannotTake) {
    kx_server_settings s;
    kx_server_default_settings(&s);
    kx_server* other = nullptr;
    s.struct_size = 8;
    EXPECT_EQ(kx_server_create(&s, &other), KX_SERVER_ERROR_ABI);
    EXPECT_EQ(other, nullptr);
    // The defaults are loaded again before each case, so that a single field is wrong at a time.
    kx_server_default_settings(&s);
    s.abi_version = KX_SERVER_ABI_VERSION + 1;
    EXPECT_EQ(kx_server_create(&s, &other), KX_SERVER_ERROR_ABI);
    // A caller built before kick_on_finding passes the shorter struct.
    kx_server_default_settings(&s);
    // The size ends exactly where kick_on_finding begins, which makes that field the first one
    // outside the caller's struct.
    s.struct_size = uint32_t(offsetof(kx_server_settings, kick_on_finding));
    s.kick_on_finding = 1;  // past its struct: never read
    ASSERT_EQ(kx_server_create(&s, &other), KX_SERVER_OK);
    // This create succeeded, so its engine has to be destroyed here; TearDown only knows about
    // server.
    kx_server_destroy(other);
    other = nullptr;
    kx_server_default_settings(&s);
    s.rules_file = "/nonexistent/kx_rules.txt";
    EXPECT_EQ(kx_server_create(&s, &other), KX_SERVER_ERROR_FILE);

    make();
    // With max_clients = 8 the last valid slot is 7.
    EXPECT_EQ(kx_server_client_entered(server, 8, "x", nullptr), KX_SERVER_ERROR_ARGUMENT) << "slot past max_clients";
    EXPECT_EQ(kx_server_client_entered(server, -1, "x", nullptr), KX_SERVER_ERROR_ARGUMENT);
    // Slot 2 is within range but no client entered there, which gives a different error from a bad
    // slot number.
    EXPECT_EQ(kx_server_client_payload(server, 2, "KX_P", 4), KX_SERVER_ERROR_NO_CLIENT);
    // One byte over the limit, the smallest size that must be refused.
    std::vector<unsigned char> big(KX_SERVER_MAX_PAYLOAD + 1, 'x');
    EXPECT_EQ(kx_server_client_payload(server, kSlot, big.data(), big.size()), KX_SERVER_ERROR_LIMIT);
    // No round has run since make(), so the client has entered but has no link yet.
    EXPECT_EQ(kx_server_request_screenshot(server, kSlot, nullptr), KX_SERVER_ERROR_NOT_LINKED);
    int line = 0;
    EXPECT_EQ(kx_server_set_signatures(server, "name cheat.so\nbogus record\n", &line), KX_SERVER_ERROR_FORMAT);
    // Lines are counted from 1: the first record is well formed and the second is not.
    EXPECT_EQ(line, 2);
    EXPECT_EQ(kx_server_next_event(nullptr, nullptr), KX_SERVER_ERROR_ARGUMENT);
    // Even a number that is none of the library's errors gets a text, so callers can print the
    // result unchecked.
    EXPECT_STRNE(kx_server_error_text(kx_server_error(99)), "");
}

}  // namespace
}  // namespace kx::test
