// The contract of the system's platform, the same on every system and run
// against system_platform() in the Linux and the Windows suites alike: UDP
// on the loopback, files under the module's backslash paths, the working
// directory and name lookup. What only one system has is tested in
// posix_platform_test.cpp and win32/win32_platform_test.cpp.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/os_seam.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::udp_bound_port;
using test::udp_wait_readable;

class SystemUdpTest : public ::testing::Test {
protected:
    int open_bound(uint16_t port) {
        const int socket = platform_.udp_open();
        EXPECT_GE(socket, 0);
        EXPECT_TRUE(platform_.udp_set_nonblocking(socket));
        EXPECT_TRUE(platform_.udp_set_reuse(socket));
        opened_.push_back(socket);
        bound_ok_ = platform_.udp_bind(socket, port);
        return socket;
    }

    void TearDown() override {
        for (int socket : opened_) platform_.udp_close(socket);
    }

    Platform& platform_ = system_platform();
    std::vector<int> opened_;
    bool bound_ok_ = false;
};

TEST_F(SystemUdpTest, LoopbackDatagramArrivesWithItsSender) {
    const int receiver = open_bound(0);
    ASSERT_TRUE(bound_ok_);
    const int sender = open_bound(0);
    ASSERT_TRUE(bound_ok_);

    char buffer[64];
    UdpSender from;
    EXPECT_EQ(platform_.udp_receive(receiver, buffer, sizeof buffer, nullptr), 0);  // nothing yet, no wait
    EXPECT_EQ(platform_.udp_receive(receiver, buffer, sizeof buffer, &from), 0);

    const uint16_t port = udp_bound_port(receiver);
    ASSERT_NE(port, 0);
    EXPECT_EQ(platform_.udp_send_to(sender, "127.0.0.1", port, "\xFF\xFF\xFF\xFFping", 8), 8);
    ASSERT_TRUE(udp_wait_readable(receiver));
    ASSERT_EQ(platform_.udp_receive(receiver, buffer, sizeof buffer, &from), 8);
    EXPECT_EQ(std::memcmp(buffer, "\xFF\xFF\xFF\xFFping", 8), 0);
    EXPECT_STREQ(from.address, "127.0.0.1");
    EXPECT_EQ(from.port, udp_bound_port(sender));
}

// Longer than the buffer: the datagram arrives cut to the buffer, and the
// next one is not lost behind it.
TEST_F(SystemUdpTest, OversizedDatagramIsCutToTheBuffer) {
    const int receiver = open_bound(0);
    const int sender = open_bound(0);
    const std::string big(100, 'x');
    ASSERT_EQ(platform_.udp_send_to(sender, "127.0.0.1", udp_bound_port(receiver), big.data(), int(big.size())), 100);
    ASSERT_EQ(platform_.udp_send_to(sender, "127.0.0.1", udp_bound_port(receiver), "next", 4), 4);
    ASSERT_TRUE(udp_wait_readable(receiver));
    char buffer[16];
    EXPECT_EQ(platform_.udp_receive(receiver, buffer, sizeof buffer, nullptr), 16);
    ASSERT_TRUE(udp_wait_readable(receiver));
    EXPECT_EQ(platform_.udp_receive(receiver, buffer, sizeof buffer, nullptr), 4);
    EXPECT_EQ(std::memcmp(buffer, "next", 4), 0);
}

// A send to a port where nobody listens may draw an ICMP reply; the next
// receive must still find the datagram that did arrive.
TEST_F(SystemUdpTest, UnreachablePortDoesNotStopReceiving) {
    const int socket = open_bound(0);
    const int closed = open_bound(0);
    const uint16_t nobody = udp_bound_port(closed);
    platform_.udp_close(closed);
    opened_.pop_back();

    ASSERT_EQ(platform_.udp_send_to(socket, "127.0.0.1", nobody, "lost", 4), 4);
    const int other = open_bound(0);
    ASSERT_EQ(platform_.udp_send_to(other, "127.0.0.1", udp_bound_port(socket), "kept", 4), 4);
    ASSERT_TRUE(udp_wait_readable(socket));
    char buffer[16];
    EXPECT_EQ(platform_.udp_receive(socket, buffer, sizeof buffer, nullptr), 4);
    EXPECT_EQ(std::memcmp(buffer, "kept", 4), 0);
}

TEST_F(SystemUdpTest, SendToAnythingButADottedQuadFails) {
    const int sender = open_bound(0);
    for (const char* address : {"not.an.address", "300.1.1.1", "127.1", "", "1.2.3.4.5"}) {
        EXPECT_EQ(platform_.udp_send_to(sender, address, 9, "x", 1), -1) << address;
    }
    EXPECT_EQ(platform_.udp_send_to(sender, nullptr, 9, "x", 1), -1);
}

// A port that another socket holds for itself cannot be shared, even by a
// socket that asks for address reuse.
TEST_F(SystemUdpTest, BindToAPortHeldForItselfFails) {
    const test::HeldUdpPort held;
    ASSERT_NE(held.port(), 0);
    open_bound(held.port());
    EXPECT_FALSE(bound_ok_);
}

TEST(SystemPlatform, LooksUpLocalhost) {
    Platform& platform = system_platform();
    uint8_t address[4] = {};
    ASSERT_TRUE(platform.lookup_host("localhost", address));
    EXPECT_EQ(address[0], 127);
    EXPECT_FALSE(platform.lookup_host("", address));
    EXPECT_FALSE(platform.lookup_host(nullptr, address));
}

TEST(SystemPlatform, IsOneInstance) { EXPECT_EQ(&system_platform(), &system_platform()); }

// The rights the scans confine a server's reads by: this program's code is
// a module file's readable, executable, unwritten mapping (an image section
// on Windows); its heap and stack are not.
TEST(SystemPlatform, MemoryRegionsTellModuleCodeFromData) {
    Platform& platform = system_platform();
    const std::vector<uint8_t> heap(1 << 20, 1);
    int stack = 0;
    uint8_t copy[16] = {};
    ASSERT_EQ(platform.read_memory(reinterpret_cast<uintptr_t>(heap.data()), copy, sizeof copy), sizeof copy);
    // Under a user-mode emulator (qemu-i386) the system sees the emulator's
    // memory, not this program's.
    if (copy[15] != 1) GTEST_SKIP() << "this process's memory is not the system's view of it";
    std::vector<MemoryRegion> regions;
    regions.reserve(4096);  // listing allocates nothing new that it lists
    ASSERT_TRUE(platform.memory_regions(regions));
    auto region_of = [&](const void* pointer) -> const MemoryRegion* {
        const auto at = reinterpret_cast<uintptr_t>(pointer);
        for (const MemoryRegion& r : regions) {
            if (at >= r.start && at - r.start < r.size) return &r;
        }
        return nullptr;
    };
    const MemoryRegion* code = region_of(reinterpret_cast<const void*>(&system_platform));
    ASSERT_NE(code, nullptr);
    EXPECT_TRUE(code->readable && code->executable && code->image);
    EXPECT_FALSE(code->writable || code->anonymous);
    for (const void* data : {static_cast<const void*>(heap.data()), static_cast<const void*>(&stack)}) {
        const MemoryRegion* r = region_of(data);
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(r->writable);
        EXPECT_FALSE(r->image);
    }
}

// A private working directory under the system's temporary folder, because
// the module names files relative to it, with backslashes.
class SystemFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = fs::temp_directory_path() / ("kxplatform." + std::to_string(platform_.process_id()));
        fs::remove_all(directory_);
        ASSERT_TRUE(fs::create_directory(directory_));
        previous_ = fs::current_path();
        fs::current_path(directory_);
    }

    void TearDown() override {
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
    }

    static std::string read_text(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // What a folder holds, by name, sorted.
    static std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    Platform& platform_ = system_platform();
    fs::path directory_;
    fs::path previous_;
};

TEST_F(SystemFilesTest, BackslashPathsReachNestedFiles) {
    ASSERT_TRUE(platform_.make_directory("kx"));
    EXPECT_TRUE(platform_.make_directory("kx"));  // an existing directory is fine
    ASSERT_TRUE(platform_.make_directory("kx\\dll"));

    std::FILE* file = platform_.open_file("kx\\dll\\note.txt", "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("hello", file);
    platform_.flush_to_disk(file);
    std::fclose(file);
    EXPECT_EQ(fs::file_size(directory_ / "kx" / "dll" / "note.txt"), 5u);

    EXPECT_FALSE(platform_.make_directory("kx\\dll\\note.txt"));  // a file, not a directory
    EXPECT_FALSE(platform_.make_directory("absent\\deeper"));
    EXPECT_TRUE(platform_.remove_file("kx\\dll\\note.txt"));
    EXPECT_FALSE(platform_.remove_file("kx\\dll\\note.txt"));
}

TEST_F(SystemFilesTest, TheWorkingDirectoryIsWrittenWithBackslashes) {
    const std::string current = platform_.current_directory();
    EXPECT_EQ(current.find('/'), std::string::npos);
    std::string spelled = current;
    if (fs::path::preferred_separator == '/') std::replace(spelled.begin(), spelled.end(), '\\', '/');
    EXPECT_TRUE(fs::equivalent(spelled, directory_)) << current;
}

// What a file name resolves to, and which folders lie within which: the
// game folder's rule and the configuration files' refusal rest on them.
TEST_F(SystemFilesTest, FinalNamesAndFoldersWithinFolders) {
    ASSERT_TRUE(platform_.make_directory("game"));
    ASSERT_TRUE(platform_.make_directory("game\\baseq3"));
    std::ofstream(directory_ / "game" / "baseq3" / "q3config.cfg") << "seta rcon_password x";
    std::string name;
    EXPECT_TRUE(platform_.final_file_name("game\\baseq3\\q3config.cfg", name));
    EXPECT_EQ(name, "q3config.cfg");
    EXPECT_TRUE(platform_.final_file_name("game\\.\\baseq3\\q3config.cfg", name));
    EXPECT_EQ(name, "q3config.cfg");
    EXPECT_FALSE(platform_.final_file_name("game\\baseq3", name)) << "a folder";
    EXPECT_FALSE(platform_.final_file_name("game\\absent.cfg", name));

    const std::string here = platform_.current_directory();
    EXPECT_TRUE(platform_.folder_within(here.c_str(), "game\\baseq3"));
    EXPECT_TRUE(platform_.folder_within("game", "game"));
    EXPECT_TRUE(platform_.folder_within("game", "game\\baseq3\\..\\baseq3"));
    EXPECT_FALSE(platform_.folder_within("game\\baseq3", "game"));
    EXPECT_FALSE(platform_.folder_within("game", "game\\baseq3\\q3config.cfg")) << "a file";
    EXPECT_FALSE(platform_.folder_within("game", "absent"));

    // The player's home: where the environment says, and a folder.
    std::vector<std::string> homes;
    platform_.player_home_folders(homes);
    ASSERT_FALSE(homes.empty());
    const char* variable = std::getenv(platform_.platform_letter() == 'W' ? "USERPROFILE" : "HOME");
    ASSERT_NE(variable, nullptr);
    EXPECT_EQ(homes.front(), std::string(variable).substr(0, homes.front().size()));
    EXPECT_TRUE(platform_.folder_within(homes.front().c_str(), homes.front().c_str())) << homes.front();
}

// The new file takes the old one's place whole; where it cannot, nothing
// changes, and no temporary file stays behind in any case.
TEST_F(SystemFilesTest, ReplaceFilePutsTheNewFileInPlaceWholeOrNotAtAll) {
    ASSERT_TRUE(platform_.make_directory("kx"));
    const std::string fresh = "made by replace";
    ASSERT_TRUE(platform_.replace_file("kx\\new.dat", fresh.data(), fresh.size()));
    EXPECT_EQ(read_text(directory_ / "kx" / "new.dat"), fresh);

    std::ofstream(directory_ / "kx" / "names.dat") << "old names, a longer text than the new one";
    const std::string names = "new names";
    ASSERT_TRUE(platform_.replace_file("kx\\names.dat", names.data(), names.size()));
    EXPECT_EQ(read_text(directory_ / "kx" / "names.dat"), names);

    EXPECT_FALSE(platform_.replace_file("absent\\x.dat", names.data(), names.size()));
    ASSERT_TRUE(platform_.make_directory("kx\\folder"));
    EXPECT_FALSE(platform_.replace_file("kx\\folder", names.data(), names.size())) << "a directory is not replaced";
    EXPECT_TRUE(fs::is_directory(directory_ / "kx" / "folder"));
    EXPECT_EQ(names_in(directory_ / "kx"), (std::vector<std::string>{"folder", "names.dat", "new.dat"}));
    EXPECT_EQ(names_in(directory_), std::vector<std::string>{"kx"});
}

}  // namespace
}  // namespace kx
