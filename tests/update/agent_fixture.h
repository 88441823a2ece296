// A started, connected module over the fake platform with fake agent
// libraries in its table: each answers its version and records its calls.
// Their files in the home are signed with a key pair made for the run, which
// the module trusts from before start-up on.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/agent.h"
#include "kxpeer/update.h"
#include "package_fixture.h"
#include "server/message_dispatch.h"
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
        std::filesystem::create_directories(platform.host_path(kHome));
        const std::string hex = peer::to_hex(key.public_key);
        std::snprintf(m().settings.update_key, sizeof m().settings.update_key, "%s", hex.c_str());
        ConnectedTest::SetUp();
        // The agent's own version, not the one the connected fixture assumes.
        m().agent_version = 0;
        query_agent_version(m(), host.record(), 0);
        version.wanted_agent_version = m().agent_version;
        m().link.link_count = 1;
        host.sent.clear();
        host.printed.clear();
    }

    // A fake library at a home-directory name, exporting "a" of that version,
    // its file signed for the agent of that version.
    template <int Version>
    void add_agent(const std::string& name) {
        platform.add_library(kHome + name, {{KX_AGENT_ENTRY, reinterpret_cast<void*>(&fake_agent<Version>)}});
        put_signed_library(name, 'a', Version, sample_library(64, Version));
    }
public:
    // Writes bytes as the home file name.
    void put_library_file(const std::string& name, const Bytes& bytes) {
        std::filesystem::create_directories(std::filesystem::path(platform.host_path((kHome + name).c_str())).parent_path());
        std::ofstream(platform.host_path((kHome + name).c_str()), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Writes bytes as the home file name and, beside it (extension ".sig"),
    // the signature that secret (none: the run's key) made for the module
    // letter and version.
    void put_signed_library(const std::string& name, char module, int version, const Bytes& bytes,
                            const peer::UpdateSecretKey* secret = nullptr) {
        put_library_file(name, bytes);
        const peer::UpdateSignature signature =
            peer::sign_library(secret != nullptr ? *secret : key.secret_key, {module, 'l', uint32_t(version)}, bytes);
        std::ofstream(platform.host_path((kHome + signature_name_of(name)).c_str()), std::ios::binary)
            << peer::signature_file_text(signature, uint32_t(version));
    }
    static std::string signature_name_of(const std::string& name) { return name.substr(0, name.rfind('.')) + ".sig"; }

protected:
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
    peer::UpdateKeyPair key = peer::make_update_key_pair();
};

}  // namespace kx::test
