// A connected module whose agent is the real test agent library: the older
// version is active at start-up, and packages of either version can be made
// and signed with a key pair made for the run.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "agent_fixture.h"
#include "master/directory_types.h"
#include "test_agent.h"

namespace kx::test {

inline Bytes read_host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RealAgentTest : public AgentTest {
protected:
    static constexpr int kOld = KX_TEST_AGENT_OLD;
    static constexpr int kNew = KX_TEST_AGENT_NEW;

    void SetUp() override {
        platform.set_real_libraries(true);
        std::filesystem::create_directories(platform.host_path(kHome));
        put_signed_library("kxag.so", 'a', kOld, old_agent);
        AgentTest::SetUp();
        ASSERT_EQ(m().agent_version, kOld);
        m().master.directory.count = 0;  // each test lists what it needs
    }

    static std::string home(const std::string& name) { return kHome + name; }
    bool home_has(const std::string& name) { return files.exists(home(name)); }

    // Writes the package of an agent version into "htm\", signed by key
    // (none: unsigned).
    void put_package(int version, const Bytes& library, const peer::UpdateSecretKey* secret, char module = 'a') {
        peer::PackageOptions options;
        options.secret_key = secret;
        const peer::PackageInfo info{module, 'l', uint32_t(version)};
        std::ofstream(platform.host_path(home("htm\\" + peer::package_file_name(info)).c_str()), std::ios::binary)
            << peer::write_package(library, info, options);
    }
    void put_signed_package(int version, const Bytes& library) { put_package(version, library, &key.secret_key); }

    // Lists the version in the directory's table for kind ('A' or 'C') on
    // this platform, as the master servers describe it.
    void list_in_directory(char kind, int version, const Bytes& library, int number = 2) {
        Directory& directory = m().master.directory;
        if (directory.count == 0) {
            directory.count = 1;
            directory.entries[0] = DirectoryEntry{};
            directory.entries[0].number = number;
            directory.entries[0].port = 16567;
            std::snprintf(directory.entries[0].address, sizeof directory.entries[0].address, "198.51.100.10");
        }
        FileTable& table = directory.entries[0].file_tables[file_table_index(kind, 'L')];
        FileRecord& record = table.records[table.count++];
        record.version = version;
        record.value = uint32_t(library.size());
        std::snprintf(record.digest_1, sizeof record.digest_1, "%s", peer::md5_hex(library).c_str());
        std::snprintf(record.digest_2, sizeof record.digest_2, "%s", peer::md5_hex_without_first(library).c_str());
    }

    // An export of the loaded agent that only the test agent has.
    template <typename Fn>
    Fn agent_export(const char* name) {
        return m().agent.handle != nullptr ? reinterpret_cast<Fn>(platform.find_routine(m().agent.handle, name))
                                           : nullptr;
    }

    Bytes old_agent = read_host_file(KX_TEST_AGENT_OLD_PATH);
    Bytes new_agent = read_host_file(KX_TEST_AGENT_NEW_PATH);
};

}  // namespace kx::test
