// A started, connected module over the fake platform with fake agent
// libraries in its table: each answers its version and records its calls.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kestrix/agent.h"
#include "kxpeer/update.h"
#include "package_fixture.h"
#include "server/dispatch.h"
#include "support/connected_fixture.h"
#include "update/agent.h"

namespace kx::test {

inline constexpr int kFakeAgentFailCode = 501;  // answered with FakeAgents::error

struct FakeAgents {
    static inline std::vector<std::pair<int, std::string>> calls;  // code, text
    static inline std::string error = "agent says no";
};

template <int Version>
kx_word KX_CDECL fake_agent(HostInterface*, int code, kx_word, const void* data) {
    FakeAgents::calls.emplace_back(code, data != nullptr ? static_cast<const char*>(data) : "");
    if (code == KX_AGENT_VERSION || code == KX_AGENT_START) return Version;
    if (code == kFakeAgentFailCode) return reinterpret_cast<kx_word>(FakeAgents::error.c_str());
    return 0;
}

class AgentTest : public ConnectedTest {
protected:
    static constexpr const char* kHome = "C:\\game\\kx\\";

    void SetUp() override {
        FakeAgents::calls.clear();
        ConnectedTest::SetUp();
        // The agent's own version, not the one the connected fixture assumes.
        m().agent_version = 0;
        query_agent_version(m(), host.record(), 0);
        version.wanted_agent_version = m().agent_version;
        m().link.link_count = 1;
        host.sent.clear();
        host.printed.clear();
    }

    // A fake library at a home-directory name, exporting "a" of that version.
    template <int Version>
    void add_agent(const std::string& name) {
        platform.add_library(kHome + name, {{KX_AGENT_ENTRY, reinterpret_cast<void*>(&fake_agent<Version>)}});
    }
    // Codes the fake agents were called with.
    std::vector<int> codes() const {
        std::vector<int> out;
        for (const auto& call : FakeAgents::calls) out.push_back(call.first);
        return out;
    }
    void request(const std::string& text) {
        Bytes message = peer::agent_request(text);
        dispatch_server_message(m(), host.record(), int(message.size()) - 1, message.data());
    }
    // The client's messages since the last call, as the server reads them.
    std::vector<Bytes> client_messages() {
        std::vector<Bytes> out;
        for (const Bytes& frame : host.sent) out.push_back(peer::open_client_frame(frame, "").message);
        host.sent.clear();
        return out;
    }

    PackageFiles files{platform};
};

}  // namespace kx::test
