// Installing agent and client versions: from packages signed by the trusted
// key, checked against the directory when security asks for it, never
// from anything unsigned, and never rolled back unasked.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "commands/command_dispatch.h"
#include "real_agent_fixture.h"
#include "update/agent.h"
#include "update/install.h"

namespace kx::test {
namespace {

namespace fs = std::filesystem;

// Every file under the fake root with its size and time of change.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> snapshot(const std::string& root) {
    std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) out[entry.path().string()] = {entry.file_size(), entry.last_write_time()};
    }
    return out;
}

class InstallTest : public RealAgentTest {
protected:
    void SetUp() override {
        RealAgentTest::SetUp();
        m().settings.security = 0;
    }
    int install_agent(int version) { return install_agent_version(m(), host.record(), version, false); }
    int install_client(int version) { return install_client_version(m(), host.record(), version, false); }
    // A new module over the same home and host, started and on the server.
    void restart() {
        set_callback_module(nullptr);
        module = std::make_unique<Module>(platform);
        set_callback_module(module.get());
        const std::string hex = peer::to_hex(key.public_key);
        std::snprintf(m().settings.update_key, sizeof m().settings.update_key, "%s", hex.c_str());
        m().settings.security = 0;
        start();
    }
    bool loaded(const std::string& path) const {
        const auto& loads = platform.library_loads();
        return std::find(loads.begin(), loads.end(), home(path)) != loads.end();
    }
};

TEST_F(InstallTest, ASignedPackageBecomesTheActiveAgent) {
    put_signed_package(kNew, new_agent);
    EXPECT_EQ(install_agent(kNew), 1);
    EXPECT_EQ(m().agent_version, kNew);
    EXPECT_EQ(files.read(home("kxag.so")), new_agent);
    EXPECT_EQ(files.read(home("dll\\la000132.so")), new_agent);
    EXPECT_TRUE(home_has("dll\\la000132.sig"));
    EXPECT_NE(host.rec().agent_handle, 0);
    ASSERT_NE(agent_export<kx_test_agent_code_fn>("kxtest_calls"), nullptr);

    // The library stays: installing it again needs no package.
    fs::remove(platform.host_path(home("htm\\la000132.htm").c_str()));
    m().agent_version = 0;
    EXPECT_EQ(install_agent(kNew), 1);
    EXPECT_EQ(m().agent_version, kNew);
}

TEST_F(InstallTest, WithoutAPackageTheResultIsZeroAndNothingChanges) {
    EXPECT_EQ(install_agent(kNew), 0);
    EXPECT_FALSE(home_has("dll\\la000132.so"));
    EXPECT_EQ(install_agent_version(m(), host.record(), kNew, true), -1);
}

TEST_F(InstallTest, InvalidAgentVersionsAndTheLoadedOne) {
    EXPECT_EQ(install_agent(0), -1);
    EXPECT_EQ(host.count_printed("Invalid Agent Version Requested: 0"), 1);
    EXPECT_EQ(install_agent(-4), -1);
    EXPECT_EQ(host.count_printed("Invalid Agent Version Requested: -4"), 1);
    const int loads = int(platform.library_loads().size());
    EXPECT_EQ(install_agent(kOld), 1);
    EXPECT_EQ(int(platform.library_loads().size()), loads);
}

TEST_F(InstallTest, NothingUnsignedOrSignedByAnotherKeyIsInstalled) {
    const peer::UpdateKeyPair other = peer::make_update_key_pair();
    struct Case {
        const char* what;
        const peer::UpdateSecretKey* key;
        const char* error;
    };
    const Case cases[] = {{"unsigned", nullptr, "ERROR: Missing Signature"},
                          {"another key", &other.secret_key, "ERROR: Invalid Signature"}};
    for (const Case& c : cases) {
        host.printed.clear();
        put_package(kNew, new_agent, c.key);
        EXPECT_EQ(install_agent(kNew), -1) << c.what;
        EXPECT_TRUE(host.printed_contains(std::string("Update refused: ") + c.error)) << c.what;
        EXPECT_FALSE(home_has("dll\\la000132.so")) << c.what;
        EXPECT_FALSE(home_has("htm\\la000132.htm")) << c.what << ": a refused package is not kept";
    }
    EXPECT_FALSE(loaded("dll\\la000132.so"));
}

TEST_F(InstallTest, APlantedLibraryWithoutItsSignatureNeverRuns) {
    fs::copy_file(KX_TEST_AGENT_NEW_PATH, platform.host_path(home("dll\\la000132.so").c_str()));
    EXPECT_EQ(install_agent(kNew), 0);  // no package to unpack either
    EXPECT_FALSE(loaded("dll\\la000132.so"));
    // A signature file of another library does not help it.
    put_signed_package(kOld, old_agent);
    m().handshake.wanted_agent_version = kOld;
    m().agent_version = 0;
    ASSERT_EQ(install_agent(kOld), 1);
    fs::copy_file(platform.host_path(home("dll\\la000131.sig").c_str()), platform.host_path(home("dll\\la000132.sig").c_str()));
    EXPECT_EQ(install_agent(kNew), 0);
    EXPECT_FALSE(loaded("dll\\la000132.so"));
}

TEST_F(InstallTest, NoKeyMeansNoDownloadedCode) {
    m().settings.update_key[0] = '\0';  // and this build has no key of its own
    put_signed_package(kNew, new_agent);
    const auto before = snapshot(platform.root());
    EXPECT_EQ(install_agent(kNew), -1);
    EXPECT_EQ(host.count_printed("Update to agent version 132 refused: no trusted update key (set kx_UpdateKey)"), 1);
    EXPECT_EQ(snapshot(platform.root()), before);
    EXPECT_EQ(m().agent_version, kOld);
}

// The attack: a hostile game server wants an older agent, signed and all,
// exactly the version it names.
TEST_F(InstallTest, AnOlderSignedAgentIsRefusedWithoutConsentAcrossRestarts) {
    put_signed_package(kNew, new_agent);
    ASSERT_EQ(install_agent(kNew), 1);
    put_signed_package(kOld, old_agent);
    m().handshake.wanted_agent_version = kOld;
    m().agent.distress_time = 0;
    handle_version_mismatch(m(), host.record(), platform.tick());
    EXPECT_EQ(host.count_printed("Update to agent version 131 refused: older than version 132 installed before"), 1);
    EXPECT_EQ(m().agent_version, kNew) << "the active agent stays in place";
    EXPECT_NE(host.rec().agent_handle, 0);
    EXPECT_EQ(files.read(home("kxag.so")), new_agent);
    EXPECT_FALSE(home_has("dll\\la000131.so"));

    // Restarted without any agent in place: the mark kept in the home holds.
    // (Windows deletes no library that is loaded.)
    unload_agent(m(), host.record());
    std::filesystem::remove(platform.host_path(home("kxag.so").c_str()));
    restart();
    EXPECT_EQ(m().agent_version, 0);
    host.printed.clear();
    EXPECT_EQ(install_agent(kOld), -1);
    EXPECT_EQ(host.count_printed("Update to agent version 131 refused: older than version 132 installed before"), 1);
    EXPECT_FALSE(home_has("kxag.so"));

    // The client module: never below the running one either.
    put_package(1288, sample_library(3000), &key.secret_key, 'c');
    EXPECT_EQ(install_client(1288), -1);
    EXPECT_EQ(host.count_printed("Update to client version 1288 refused: older than version 1289 installed before"), 1);
    EXPECT_FALSE(home_has("kxclnew.so"));
}

TEST_F(InstallTest, AnOlderSignedAgentIsInstalledWithTheDirectorysOrThePlayersConsent) {
    struct Case {
        const char* what;
        std::function<void()> consent;
        const char* told;
    };
    const Case cases[] = {
        {"the directory lists it",
         [&] {
             m().settings.security = 1;
             list_in_directory('A', kOld, old_agent);
         },
         "Installing agent version 131, older than version 132: the directory lists it"},
        {"kx_AllowDowngrade",
         [&] {
             // The player's line, given before joining the server.
             m().server_connected = false;
             std::string line = "kx_AllowDowngrade 1";
             const LineOrigin typed(m().commands, true);
             dispatch_command(m(), host.record(), int(line.size()), line.data(), 0, 1);
             m().server_connected = true;
         },
         "Installing agent version 131, older than version 132: allowed by kx_AllowDowngrade"},
    };
    put_signed_package(kNew, new_agent);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m().settings.security = 0;
        m().settings.allow_downgrade = 0;
        m().master.directory.count = 0;
        m().handshake.wanted_agent_version = kNew;
        ASSERT_EQ(install_agent(kNew), 1);
        put_signed_package(kOld, old_agent);
        c.consent();
        host.printed.clear();
        m().handshake.wanted_agent_version = kOld;
        // A step a call (unpacked, the checked files installed, loaded).
        for (int step = 0; step < 3 && m().agent_version != kOld; ++step) {
            handle_version_mismatch(m(), host.record(), platform.tick());
        }
        EXPECT_EQ(m().agent.update_version, 0);
        EXPECT_EQ(host.count_printed(c.told), 1);
        EXPECT_EQ(m().agent_version, kOld);
        EXPECT_EQ(files.read(home("kxag.so")), old_agent);
    }
}

// An arrived package becomes the agent in three calls, so that none holds
// the game's frame long: unpacked; checked and written as the agent file;
// loaded. The work pass takes the steps after the first.
TEST_F(InstallTest, AnUpdateTakesAStepACall) {
    put_signed_package(kNew, new_agent);
    m().handshake.wanted_agent_version = kNew;
    handle_version_mismatch(m(), host.record(), platform.tick());
    EXPECT_TRUE(home_has("dll\\la000132.so"));
    EXPECT_FALSE(home_has("kxag.so")) << "the old agent went first";
    EXPECT_EQ(m().agent.update_version, kNew);

    continue_agent_update(m(), host.record(), platform.tick());
    EXPECT_EQ(files.read(home("kxag.so")), new_agent);
    EXPECT_EQ(m().agent_version, 0);
    EXPECT_EQ(host.rec().agent_handle, 0) << "not loaded yet";

    continue_agent_update(m(), host.record(), platform.tick());
    EXPECT_EQ(m().agent_version, kNew);
    EXPECT_NE(host.rec().agent_handle, 0);
    EXPECT_EQ(m().agent.update_version, 0);
    continue_agent_update(m(), host.record(), platform.tick());  // nothing left to do
    EXPECT_EQ(m().agent_version, kNew);

    // A server that wants another version meanwhile ends the steps.
    put_signed_package(kOld, old_agent);
    m().settings.allow_downgrade = 1;
    m().handshake.wanted_agent_version = kOld;
    handle_version_mismatch(m(), host.record(), platform.tick());
    EXPECT_EQ(m().agent.update_version, kOld);
    m().handshake.wanted_agent_version = kNew;
    continue_agent_update(m(), host.record(), platform.tick());
    EXPECT_EQ(m().agent.update_version, 0);
    EXPECT_FALSE(home_has("kxag.so")) << "nothing installed for the version no longer wanted";
}

TEST_F(InstallTest, TheDowngradeSettingIsFixedWhileConnected) {
    post_line("kx_AllowDowngrade 1");
    cycles(2);
    EXPECT_EQ(m().settings.allow_downgrade, 0);
    EXPECT_TRUE(host.printed_contains("kx_AllowDowngrade cannot be changed while connected to a server"));
    EXPECT_TRUE(host.printed_contains("kx_AllowDowngrade = 0 (0=No, 1=Yes)"));
}

TEST_F(InstallTest, WithSecurityOnThePackageMustMatchTheDirectory) {
    m().settings.security = 1;
    put_signed_package(kNew, new_agent);
    EXPECT_EQ(install_agent(kNew), -1) << "the directory does not list the version";
    EXPECT_TRUE(home_has("htm\\la000132.htm"));

    Bytes other = new_agent;
    other.back() ^= 1;
    list_in_directory('A', kNew, other);  // the directory describes another library
    EXPECT_EQ(install_agent(kNew), 0);
    EXPECT_FALSE(home_has("dll\\la000132.so"));

    m().master.directory.count = 0;
    list_in_directory('A', kNew, new_agent);
    EXPECT_EQ(install_agent(kNew), 1);
    EXPECT_EQ(m().agent_version, kNew);

    m().settings.lan = 1;  // LAN mode asks nothing of the directory
    m().settings.allow_downgrade = 1;  // (an older version, with the player's consent)
    m().master.directory.count = 0;
    m().handshake.wanted_agent_version = kOld;
    put_signed_package(kOld, old_agent);
    EXPECT_EQ(install_agent(kOld), 1);
}

// Client modules: fake libraries answer cb 17, since the staged copy is only
// asked its version.
kx_word KX_CDECL client_1290(HostInterface*, int number, kx_word, kx_word, kx_word) {
    return number == KX_CB_VERSION ? 1290 : 0;
}
kx_word KX_CDECL client_1291(HostInterface*, int number, kx_word, kx_word, kx_word) {
    return number == KX_CB_VERSION ? 1291 : 0;
}

TEST_F(InstallTest, TheRunningClientVersionTouchesNoFile) {
    put_package(1290, sample_library(3000), &key.secret_key, 'c');
    const auto before = snapshot(platform.root());
    const size_t loads = platform.library_loads().size();
    EXPECT_EQ(install_client(KX_MODULE_VERSION), 1);
    EXPECT_EQ(snapshot(platform.root()), before);
    EXPECT_EQ(platform.library_loads().size(), loads);
    EXPECT_EQ(host.rec().new_module_ready, 0);
}

TEST_F(InstallTest, ANewClientModuleIsStagedAndTheAgentUnloaded) {
    const Bytes client = sample_library(3000);
    put_package(1290, client, &key.secret_key, 'c');
    platform.add_library(home("kxclnew.so"), {{"cb", reinterpret_cast<void*>(&client_1290)}});
    EXPECT_EQ(install_client(1290), 1);
    EXPECT_EQ(host.rec().new_module_ready, 1);
    EXPECT_EQ(files.read(home("kxclnew.so")), client);
    EXPECT_EQ(host.rec().agent_handle, 0);
}

TEST_F(InstallTest, AStagedClientReportingAnotherVersionIsRemoved) {
    put_package(1290, sample_library(3000), &key.secret_key, 'c');
    platform.add_library(home("kxclnew.so"), {{"cb", reinterpret_cast<void*>(&client_1291)}});
    EXPECT_EQ(install_client(1290), 0);
    EXPECT_EQ(host.rec().new_module_ready, 0);
    EXPECT_FALSE(home_has("kxclnew.so"));
    EXPECT_FALSE(home_has("dll\\lc001290.so"));
    EXPECT_NE(host.rec().agent_handle, 0);
}

TEST_F(InstallTest, LibraryVersionAsksEachKindItsOwnWay) {
    put_signed_library("agent.so", 'a', kNew, new_agent);
    put_signed_library("client.so", 'c', KX_MODULE_VERSION, read_host_file(KX_MODULE_PATH));
    put_signed_library("other.so", 'a', KX_MODULE_VERSION, read_host_file(KX_MODULE_PATH));
    EXPECT_EQ(library_version(m(), host.record(), home("agent.so").c_str(), ModuleKind::agent, kNew), kNew);
    EXPECT_EQ(library_version(m(), host.record(), home("agent.so").c_str(), ModuleKind::agent, 0), kNew)
        << "the version the signature file names";
    EXPECT_EQ(library_version(m(), host.record(), home("client.so").c_str(), ModuleKind::client, 0), KX_MODULE_VERSION);
    EXPECT_EQ(library_version(m(), host.record(), home("other.so").c_str(), ModuleKind::agent, 0), 0)
        << "no entry \"a\"";
    EXPECT_EQ(library_version(m(), host.record(), home("none.so").c_str(), ModuleKind::agent, 0), 0);
    // Signed for another version than asked: not loaded, so not asked.
    EXPECT_EQ(library_version(m(), host.record(), home("agent.so").c_str(), ModuleKind::agent, kOld), 0);
    EXPECT_EQ(platform.libraries_held(), 1) << "only the active agent stays loaded";
}

}  // namespace
}  // namespace kx::test
