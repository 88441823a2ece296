// Loading, querying and unloading the agent module, and the server's
// requests for it ('N').
#include <cstring>

#include "host/console.h"
#include "host/startup.h"
#include "kestrix/shared_values.h"
#include "server/status.h"
#include "update/agent.h"
#include "update/signed_library.h"
#include "update/update_files.h"
#include "update/version_floor.h"
#include "util/arg_list.h"
#include "util/text.h"
#include "host/step_timer.h"

namespace kx {

namespace {

constexpr int32_t kProtectionAgentVersion = 1285;  // agents from here on take the protection data
constexpr int kAliveStatusSpread = 100;
constexpr int kAliveDelaySpread = 75;

void mirror_handle(Module& m, HostInterface* host) {
    if (host != nullptr) host->agent_handle = reinterpret_cast<kx_word>(m.agent.handle);
}

void report_load_failure(Module& m, HostInterface* host, const char* which, const char* distress) {
    console_print(m, 1, "ERROR loading kxag%s %s", m.platform.library_extension(), which);
    raise_distress(m, host, distress);
}

// 9998: the game server checks that the client answers; the agent never
// sees it.
void answer_alive(Module& m, HostInterface* host) {
    const int status = shared::kAgentAliveStatus + m.random.next() % kAliveStatusSpread;
    const int delay = m.random.next() % kAliveDelaySpread;
    send_status_reply(m, host, status, delay);
}

}  // namespace

void load_agent(Module& m, HostInterface* host) {
    KX_STEP("agent load");
    if (m.agent.handle != nullptr || host == nullptr) return;
    char name[32];
    agent_file_name(m, name, sizeof name);
    char path[KX_HOME_DIR_SIZE + 32];
    host_home_file(m, host, name, path, sizeof path);
    SignedLoad why = SignedLoad::missing;
    m.agent.handle = load_signed_library(m, path, ModuleKind::agent, 0, &why);
    mirror_handle(m, host);
    // A file that is there but may not run is named once; the module goes
    // on as without an agent.
    if (why == SignedLoad::loaded || why == SignedLoad::missing || m.agent.refusal_shown) return;
    m.agent.refusal_shown = true;
    console_print(m, 1, "ERROR: %s not loaded: %s", name,
                  why == SignedLoad::no_key            ? "no trusted update key to check it (set kx_UpdateKey)"
                  : why == SignedLoad::unsigned_library ? "no valid signature of the update key"
                                                        : "the system cannot load it");
}

void take_agent_version(Module& m, kx_word reported) {
    m.agent_version = static_cast<int32_t>(reported);
    if (m.agent_version <= 0) return;
    m.agent.installed_version = m.agent_version;
    raise_version_floor(m, ModuleKind::agent, m.agent_version);
}

void unload_agent(Module& m, HostInterface* host) {
    if (m.agent.handle != nullptr) m.platform.free_library(m.agent.handle);
    m.agent.handle = nullptr;
    mirror_handle(m, host);
}

kx_agent_entry_fn agent_entry(Module& m) {
    if (m.agent.handle == nullptr) return nullptr;
    return reinterpret_cast<kx_agent_entry_fn>(m.platform.find_routine(m.agent.handle, KX_AGENT_ENTRY));
}

void query_agent_version(Module& m, HostInterface* host, int start) {
    if (m.agent_version <= 0) {
        load_agent(m, host);
        if (kx_agent_entry_fn entry = agent_entry(m)) take_agent_version(m, entry(host, KX_AGENT_VERSION, 0, nullptr));
    }
    if (start != 0) {
        if (kx_agent_entry_fn entry = agent_entry(m)) take_agent_version(m, entry(host, KX_AGENT_START, 0, nullptr));
    }
}

void handle_agent_request(Module& m, HostInterface* host, char* text) {
    KX_STEP("agent request");
    if (host == nullptr || text == nullptr) return;
    ArgList words(text, false);
    const int code = parse_decimal(words.word(0));

    load_agent(m, host);
    if (m.agent.handle == nullptr) {
        report_load_failure(m, host, "(A)", "Cannot load kxag");
        return;
    }
    if (code == shared::kAgentUnloadCode) {
        unload_agent(m, host);
        m.agent.initialised = false;
        return;
    }
    kx_agent_entry_fn entry = agent_entry(m);
    if (entry == nullptr) {
        report_load_failure(m, host, "(B)", "Corrupt kxag");
        return;
    }
    if (code == shared::kAgentAliveCode) {
        answer_alive(m, host);
        return;
    }
    // The protection checks have no data of their own to hand over; an
    // agent that takes it counts as given it from here on.
    if (!m.agent.initialised && m.agent_version >= kProtectionAgentVersion) m.agent.initialised = true;

    const kx_word result = entry(host, code, 0, words.word(1));
    if (result == 0) return;
    // The text lives in the agent; take a bounded copy before anything else runs.
    char error[shared::kMaxDistressText + 1];
    copy_bounded(error, reinterpret_cast<const char*>(result), shared::kMaxDistressText);
    console_print(m, 1, "ERROR: %s", error);
    raise_distress(m, host, error);
}

}  // namespace kx
