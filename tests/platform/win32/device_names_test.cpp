// What a game server, a master or the player names after a Windows device
// is refused by the module over the real Win32 files, and nothing reaches a
// device: the watch refuses and records any call that would. Only NUL and
// CON are named, so that no mistake here could open a port.
#include <gtest/gtest.h>

#include "kxpeer/master.h"
#include "kxpeer/messages.h"
#include "platform/win32/real_files.h"
#include "platform/win32/windows_headers.h"
#include "server/inbound.h"
#include "update/transfer.h"
#include "util/digest.h"

namespace kx::test {
namespace {

class Win32DeviceNamesTest : public RealFilesTest {
protected:
    Win32DeviceNamesTest() : RealFilesTest("game", "game\\kx") {}

    void SetUp() override {
        RealFilesTest::SetUp();
        make_folder("game\\sub");
        make_file("game\\data.txt", std::string(100, 'd'));
        make_file("game\\sub\\in.txt", std::string(40, 'i'));
    }
};

TEST_F(Win32DeviceNamesTest, FilePiecesOfDevicesAreNotFound) {
    OpenWatch watch;
    for (const char* name : {"nul", "CON", "sub\\con.cfg", "sub\\nul.txt", "con.htm", "NUL.", "conin$"}) {
        auto got = piece(name);
        ASSERT_TRUE(got) << name;
        EXPECT_FALSE(got->found) << name;
        EXPECT_EQ(got->path, name);
    }
    EXPECT_TRUE(watch.devices().empty()) << watch.devices().front();
    // Files are still found, and the watch saw them read.
    for (const char* name : {"data.txt", "sub\\in.txt"}) {
        auto got = piece(name);
        ASSERT_TRUE(got) << name;
        EXPECT_TRUE(got->found) << name;
    }
    bool seen = false;
    for (const std::string& path : watch.paths()) seen = seen || path == start_folder + "\\data.txt";
    EXPECT_TRUE(seen);
}

TEST_F(Win32DeviceNamesTest, TransfersNamedAfterDevicesAreRefused) {
    OpenWatch watch;
    const std::string content(3000, 'p');
    DigestState digest;
    const std::string md5 = digest_hex(digest_of(digest, content.data(), content.size(), 0));
    for (const char* name : {"nul.htm", "con.htm", "NUL.x.htm"}) {
        // The server's 'G', even for a package the module asked for.
        expect_server_package(m(), ModuleKind::agent, 132);
        ask(peer::file_announcement(3000, md5, name));
        EXPECT_EQ(m().transfer.name[0], '\0') << name;
        EXPECT_FALSE(m().transfer.data) << name;
    }
    peer::MasterServer master{""};
    for (const char* name : {"nul.htm", "con.htm", "htm\\nul.x.htm", "con.kxns.dat"}) {
        host.printed.clear();
        const peer::MasterFile file = peer::make_master_file(name, peer::Bytes(content.begin(), content.end()), false);
        const uint32_t id = master.start_transfer(m().random_tag, file);
        const peer::Bytes header = peer::file_header_datagram(m().random_tag, id, file);
        route_inbound(m(), host.record(), int(header.size()), header.data());
        for (const peer::Bytes& block : master.transfer_datagrams(id, 0)) {
            route_inbound(m(), host.record(), int(block.size()), block.data());
        }
        complete_master_transfers(m(), host.record(), platform.tick());
        EXPECT_TRUE(host.printed_contains(std::string("Master file ") + name + ": Refused File Name")) << name;
    }
    EXPECT_TRUE(watch.devices().empty()) << watch.devices().front();
}

TEST_F(Win32DeviceNamesTest, ThePlayerIsToldADeviceNameIsRefused) {
    OpenWatch watch;
    for (const char* name : {"NUL.cfg", "con"}) {
        host.printed.clear();
        post_line(std::string("kx_WriteCfg ") + name);
        post_line(std::string("kx_Load ") + name);
        cycles(2);
        EXPECT_EQ(host.count_printed(std::string("Invalid File Name: ") + name), 2) << name;
        EXPECT_FALSE(host.printed_contains("Config File written")) << name;
    }
    host.printed.clear();
    post_line("kx_RegNameFn nul");
    post_line("kx_RegNameFull someone secret");
    cycles(2);
    EXPECT_TRUE(host.printed_contains("Cannot load " + home_folder + "\\nul - Invalid File Name"));
    EXPECT_TRUE(host.printed_contains("Cannot write " + home_folder + "\\nul - Invalid File Name"));
    EXPECT_TRUE(watch.devices().empty()) << watch.devices().front();
    // A plain name is written, and the watch saw it.
    post_line("kx_WriteCfg mine.cfg");
    cycles(2);
    EXPECT_TRUE(host.printed_contains("Config File written to " + home_folder + "\\mine.cfg"));
    EXPECT_NE(GetFileAttributesA((home_folder + "\\mine.cfg").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace kx::test
