// Files from the master servers, sent by the master peer in blocks and
// completed by the update subsystem: packages (end to end with the real
// test agent), the name cache, directory data, and what is refused.
#include <gtest/gtest.h>

#include "kestrix/shared_values.h"
#include "kxpeer/master.h"
#include "master/name_cache.h"
#include "real_agent_fixture.h"
#include "server/inbound.h"
#include "update/transfer.h"

namespace kx::test {
namespace {

class MasterTransferTest : public RealAgentTest {
protected:
    // The master peer sends a file: the header, then every block, each as
    // the host delivers a packet. block_limit stops early.
    void master_sends(const std::string& name, const Bytes& content, bool compress, int block_limit = 1 << 30) {
        const peer::MasterFile file = peer::make_master_file(name, content, compress);
        const uint32_t id = master.start_transfer(m().random_tag, file);
        post(peer::file_header_datagram(m().random_tag, id, file));
        int sent = 0;
        for (const Bytes& block : master.transfer_datagrams(id, 0)) {
            if (sent++ == block_limit) break;
            post(block);
        }
    }
    void post(const Bytes& datagram) {
        route_inbound(m(), host.record(), int(datagram.size()), datagram.data());
    }
    void complete() { complete_master_transfers(m(), host.record(), platform.tick()); }
    int open_transfers() { return m().master.transfers.active(); }

    peer::MasterServer master{""};
};

TEST_F(MasterTransferTest, AWantedAgentFromTheMasterIsInstalledAndTheHandshakeThenSucceeds) {
    m().settings.security = 1;
    list_in_directory('A', kNew, new_agent);
    version.wanted_agent_version = kNew;
    peer::ServerLink server(version);
    exchange(server, peer::console_message("probe", false));
    auto asked = without_list_requests(exchange(server, server.version()));  // the old agent goes; the server has no package
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(peer::parse_package_request(asked[0].message).has_value());
    EXPECT_EQ(m().agent_version, 0);

    peer::PackageOptions options;
    options.secret_key = &key.secret_key;
    const std::string package = peer::write_package(new_agent, {'a', 'l', uint32_t(kNew)}, options);
    master_sends("LA000132.HTM", Bytes(package.begin(), package.end()), true);
    host.sent.clear();
    cycles(4);  // the work pass completes the transfer

    EXPECT_EQ(open_transfers(), 0);
    EXPECT_TRUE(home_has("htm\\la000132.htm"));
    EXPECT_TRUE(home_has("dll\\la000132.so")) << "unpacked in the call that completed it";
    bool told = false;
    for (const Bytes& frame : host.sent) told = told || peer::is_package_arrival(server.receive(frame).message);
    EXPECT_TRUE(told) << "the game server hears that a package arrived";

    // The server's next version message installs it, the one after is accepted.
    exchange(server, server.version());
    EXPECT_EQ(m().agent_version, kNew);
    EXPECT_EQ(files.read(home("kxag.so")), new_agent);
    auto accepted = exchange(server, server.version());
    accepted = without_screenshots(accepted);
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_TRUE(accepted[0].acknowledged);
}

TEST_F(MasterTransferTest, APackageSignedByAnotherKeyFromTheMasterNeverRuns) {
    m().handshake.wanted_agent_version = kNew;
    const peer::UpdateKeyPair other = peer::make_update_key_pair();
    peer::PackageOptions options;
    options.secret_key = &other.secret_key;
    const std::string package = peer::write_package(new_agent, {'a', 'l', uint32_t(kNew)}, options);
    list_in_directory('A', kNew, new_agent);
    master_sends("la000132.htm", Bytes(package.begin(), package.end()), false);
    complete();
    EXPECT_TRUE(host.printed_contains("Update refused: ERROR: Invalid Signature"));
    EXPECT_EQ(m().agent_version, 0);
    EXPECT_EQ(m().agent.distress_count, 1);
    for (const std::string& path : platform.library_loads()) EXPECT_EQ(path.find("la000132"), std::string::npos);
}

TEST_F(MasterTransferTest, NamesThatWouldLeaveTheHomeDirectoryAreRefused) {
    const Bytes content = sample_library(1500);
    for (const char* name : {"..\\evil.htm", "../evil.htm", "C:evil.htm", "sub\\evil.htm", "..\\kxns.dat"}) {
        host.printed.clear();
        master_sends(name, content, false);
        complete();
        EXPECT_TRUE(host.printed_contains(std::string("Master file ") + name + ": Refused File Name")) << name;
        EXPECT_EQ(open_transfers(), 0) << name;
    }
    EXPECT_FALSE(files.exists("C:\\game\\evil.htm"));
    EXPECT_FALSE(files.exists("C:\\game\\kx\\evil.htm"));
    EXPECT_FALSE(files.exists("C:\\game\\kxns.dat"));
    // Nor a device name of Windows, where the bytes would go to the device
    // (NUL and CON only: no mistake here may reach a port).
    for (const char* name : {"nul.htm", "CON.htm", "htm\\nul.x.htm", "con.kxns.dat"}) {
        host.printed.clear();
        master_sends(name, sample_library(1600, 3), false);
        complete();
        EXPECT_TRUE(host.printed_contains(std::string("Master file ") + name + ": Refused File Name")) << name;
#if !defined(_WIN32)
        EXPECT_FALSE(files.exists(home("htm\\nul.htm"))) << name;
        EXPECT_FALSE(files.exists(home("con.kxns.dat"))) << name;
#endif
    }
    // A package named with its folder is stored there.
    master_sends("htm\\lc001290.htm", content, false);
    complete();
    EXPECT_EQ(files.read(home("htm\\lc001290.htm")), content);
}

TEST_F(MasterTransferTest, ABadDigestOrStreamStoresNothing) {
    peer::MasterFile file = peer::make_master_file("la000132.htm", sample_library(3000), true);
    file.digest[0] ^= 1;
    const uint32_t id = master.start_transfer(m().random_tag, file);
    post(peer::file_header_datagram(m().random_tag, id, file));
    for (const Bytes& block : master.transfer_datagrams(id, 0)) post(block);
    complete();
    EXPECT_EQ(host.count_printed("Master file la000132.htm: Digest Mismatch"), 1);

    peer::MasterFile broken = peer::make_master_file("la000133.htm", sample_library(3000), true);
    broken.sent[broken.sent.size() / 2] ^= 0x5A;
    broken.sent[broken.sent.size() / 2 + 1] ^= 0xA5;
    DigestState digest;
    digest_of(digest, broken.sent.data(), broken.sent.size(), 0);
    std::memcpy(broken.digest.data(), digest.digest, 16);
    const uint32_t id2 = master.start_transfer(m().random_tag, broken);
    post(peer::file_header_datagram(m().random_tag, id2, broken));
    for (const Bytes& block : master.transfer_datagrams(id2, 0)) post(block);
    complete();
    EXPECT_EQ(host.count_printed("Master file la000133.htm: Failed to Uncompress"), 1);
    EXPECT_FALSE(home_has("htm\\la000132.htm"));
    EXPECT_FALSE(home_has("htm\\la000133.htm"));
    EXPECT_EQ(open_transfers(), 0);
}

TEST_F(MasterTransferTest, AnIncompleteTransferWaits120SecondsThenGoes) {
    master_sends("la000132.htm", sample_library(5000), false, 2);
    complete();
    EXPECT_EQ(open_transfers(), 1);
    platform.advance(120000);
    complete();
    EXPECT_EQ(open_transfers(), 1);
    platform.advance(1);
    complete();
    EXPECT_EQ(open_transfers(), 0);
    EXPECT_FALSE(home_has("htm\\la000132.htm"));
}

TEST_F(MasterTransferTest, ANewNameCacheReplacesTheOldAndIsWrittenOnlyWhenItDiffers) {
    const Bytes cache = peer::name_cache_file({{"master1.kestrix.net", {198, 51, 100, 10}},
                                               {"master2.kestrix.net", {198, 51, 100, 11}}});
    master_sends("kxns.dat", cache, true);
    complete();
    EXPECT_EQ(m().name_cache_count, 2u);
    EXPECT_EQ(files.read(home("kxns.dat")), cache);
    char address[16] = {};
    cached_address_text(m(), "master2.kestrix.net", address);
    EXPECT_STREQ(address, "198.51.100.11");

    std::filesystem::remove(platform.host_path(home("kxns.dat").c_str()));
    master_sends("kxns.dat", cache, false);
    complete();
    EXPECT_FALSE(home_has("kxns.dat")) << "the same cache is not written again";
}

TEST_F(MasterTransferTest, DirectoryDataIsMergedAndSaved) {
    const std::string text = "<p> S 7 master7.example.net 16567 0\r\n" + peer::directory_file_record(new_agent, {'a', 'l', 140});
    master_sends("kxcl.db", Bytes(text.begin(), text.end()), true);
    complete();
    ASSERT_EQ(m().master.directory.count, 1);
    EXPECT_EQ(m().master.directory.entries[0].number, 7);
    EXPECT_EQ(m().master.directory.entries[0].file_tables[file_table_index('A', 'L')].records[0].version, 140);
    const Bytes saved = files.read(home("kxcl.db"));
    EXPECT_NE(std::string(saved.begin(), saved.end()).find("MASTER7.EXAMPLE.NET"), std::string::npos);
    EXPECT_EQ(open_transfers(), 0);
}

TEST_F(MasterTransferTest, NotesAndUnknownNamesAreDropped) {
    master_sends("kxnote.txt", sample_library(100), false);
    master_sends("readme.txt", sample_library(100), false);
    complete();
    EXPECT_EQ(open_transfers(), 0);
    EXPECT_FALSE(home_has("kxnote.txt"));
    EXPECT_FALSE(home_has("readme.txt"));
    EXPECT_FALSE(host.printed_contains("Master file"));
}

}  // namespace
}  // namespace kx::test
