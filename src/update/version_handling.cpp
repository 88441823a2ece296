// Keeping the agent and the client module at the versions the game server
// wants: install them when their packages are here, ask the server for the
// packages when not, and raise distress when installing is not possible.
#include <cstdio>
#include <cstring>

#include "host/console.h"
#include "kestrix/shared_values.h"
#include "server/framing.h"
#include "update/agent.h"
#include "update/install.h"
#include "update/signed_library.h"
#include "update/transfer.h"
#include "update/update_files.h"
#include "util/text.h"
#include "util/ticks.h"

namespace kx {

namespace {

constexpr int32_t kPackageRequestInterval = 3000;
constexpr int32_t kDistressInterval = 30000;

void distress_for(Module& m, HostInterface* host, char which, int32_t wanted, const char* text) {
    const AgentState& a = m.agent;
    if (m.settings.security == 0 || m.settings.lan != 0) return;
    if (a.distress_time != 0 && elapsed_ticks(m.platform.tick(), a.distress_time) <= kDistressInterval) return;
    if (a.distress_count > 0) {
        console_print(m, 1, "KX Client in Distress - Cannot Authenticate with KX Server (%c%d)", which, int(wanted));
    }
    raise_distress(m, host, text);
}

void request_package(Module& m, HostInterface* host, uint32_t now, char kind, int32_t wanted, int32_t current) {
    if (elapsed_ticks(now, m.agent.version_request_time) <= kPackageRequestInterval) return;
    char request[64];
    format_bounded(request, sizeof request, shared::kPackageRequestFormat, kind, platform_file_letter(m), int(wanted),
                   int(current));
    send_message(m, host, request, static_cast<int>(std::strlen(request)) + 1);
    m.agent.version_request_time = now;
    expect_server_package(m, kind == shared::kAgentPackageRequest ? ModuleKind::agent : ModuleKind::client, wanted);
}

// The active agent goes before a new one is installed, file and all.
void remove_active_agent(Module& m, HostInterface* host) {
    unload_agent(m, host);
    char name[32];
    agent_file_name(m, name, sizeof name);
    char path[sizeof m.home_file_buffer];
    copy_bounded(path, home_file(m, name), sizeof path - 1);
    m.platform.make_writable(path);
    remove_signed_library(m, path);
    m.agent.files_installed = 0;
    m.agent_version = 0;
    if (std::FILE* still = m.platform.open_file(path, "rb")) {
        std::fclose(still);
        console_print(m, 0, "ERROR: Cannot remove kxag%s after unloading", m.platform.library_extension());
    }
}

// The agent the server wants, a step at a time: a package that arrived is
// unpacked in one call, its library checked and written as the agent file
// in the next, and loaded in the one after (each a signature check and two
// files written, or the library's load: together they held the frame too
// long). The work pass takes the steps after the first.
void update_agent(Module& m, HostInterface* host, uint32_t now) {
    const HandshakeState& h = m.handshake;
    const int32_t wanted = h.wanted_agent_version;
    // A version that may not be installed leaves the active agent in place,
    // and so does one whose checked files are in place already.
    if (m.agent.files_installed != wanted && may_install(m, ModuleKind::agent, wanted)) remove_active_agent(m, host);
    int r = unpack_agent_alone(m, wanted);
    if (r == kUnpackNotAlone) r = install_agent_files_alone(m, host, wanted);
    if (r == kUnpackNotAlone) r = install_agent_version(m, host, wanted, false);
    m.agent.update_version = r == kUnpackedAlone ? wanted : 0;
    if (r < 0) distress_for(m, host, 'A', wanted, "Error loading kxag");
    if (r == 0) request_package(m, host, now, shared::kAgentPackageRequest, wanted, m.agent_version);
}

}  // namespace

void continue_agent_update(Module& m, HostInterface* host, uint32_t now) {
    if (m.agent.update_version == 0 || host == nullptr) return;
    if (m.agent.update_version != m.handshake.wanted_agent_version || m.agent_version == m.agent.update_version) {
        m.agent.update_version = 0;
        return;
    }
    update_agent(m, host, now);
}

void handle_version_mismatch(Module& m, HostInterface* host, uint32_t now) {
    if (host == nullptr) return;
    const HandshakeState& h = m.handshake;

    if (h.wanted_agent_version > 0 && h.wanted_agent_version != m.agent_version) update_agent(m, host, now);

    if (h.wanted_client_version > 0) {
        const int r = install_client_version(m, host, h.wanted_client_version, false);
        if (r < 0) distress_for(m, host, 'C', h.wanted_client_version, "Error loading kxcl");
        if (r == 0 && host->new_module_ready == 0) {
            request_package(m, host, now, shared::kClientPackageRequest, h.wanted_client_version, KX_MODULE_VERSION);
        }
    }
}

}  // namespace kx
