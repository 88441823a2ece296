#include "platform/posix/posix_platform.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace kx {
namespace {

// The socket ids of the POSIX platform are descriptors; the tests use that
// to learn the port the system chose.
uint16_t bound_port(int socket) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

bool wait_readable(int socket) {
    pollfd entry{socket, POLLIN, 0};
    return poll(&entry, 1, 5000) == 1;
}

class PosixUdpTest : public ::testing::Test {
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

    PosixPlatform platform_;
    std::vector<int> opened_;
    bool bound_ok_ = false;
};

TEST_F(PosixUdpTest, LoopbackDatagramArrivesWhole) {
    const int receiver = open_bound(0);
    ASSERT_TRUE(bound_ok_);
    const int sender = open_bound(0);
    ASSERT_TRUE(bound_ok_);

    char buffer[64];
    EXPECT_EQ(platform_.udp_receive(receiver, buffer, sizeof buffer, nullptr), 0);  // nothing yet, no wait

    const uint16_t port = bound_port(receiver);
    ASSERT_NE(port, 0);
    EXPECT_EQ(platform_.udp_send_to(sender, "127.0.0.1", port, "\xFF\xFF\xFF\xFFping", 8), 8);
    ASSERT_TRUE(wait_readable(receiver));
    UdpSender from;
    ASSERT_EQ(platform_.udp_receive(receiver, buffer, sizeof buffer, &from), 8);
    EXPECT_EQ(std::memcmp(buffer, "\xFF\xFF\xFF\xFFping", 8), 0);
    EXPECT_STREQ(from.address, "127.0.0.1");
    EXPECT_EQ(from.port, bound_port(sender));
}

TEST_F(PosixUdpTest, SendToBadAddressFails) {
    const int sender = open_bound(0);
    EXPECT_EQ(platform_.udp_send_to(sender, "not.an.address", 9, "x", 1), -1);
    EXPECT_EQ(platform_.udp_send_to(sender, "300.1.1.1", 9, "x", 1), -1);
}

// A port held by a socket without address reuse cannot be shared, even by a
// socket that asks for reuse.
TEST_F(PosixUdpTest, BindToPortHeldWithoutReuseFails) {
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    const uint16_t held = bound_port(holder);

    open_bound(held);
    EXPECT_FALSE(bound_ok_);
    ::close(holder);
}

TEST(PosixPlatform, LooksUpLocalhost) {
    PosixPlatform platform;
    uint8_t address[4] = {};
    ASSERT_TRUE(platform.lookup_host("localhost", address));
    EXPECT_EQ(address[0], 127);
    EXPECT_FALSE(platform.lookup_host("", address));
}

TEST(PosixPlatform, HostPathsUseForwardSlashes) {
    EXPECT_EQ(PosixPlatform::to_host_path("kx\\dll\\wa000123.so"), "kx/dll/wa000123.so");
    EXPECT_EQ(PosixPlatform::to_host_path("C:\\game/x"), "C:/game/x");
    EXPECT_EQ(PosixPlatform::to_host_path(nullptr), "");
}

// Files in a private directory that the test makes the working directory,
// because the module writes relative paths with '\'.
class PosixFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kxposix.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(directory_);
    }

    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(directory_);
    }

    PosixPlatform platform_;
    std::filesystem::path directory_;
    std::filesystem::path previous_;
};

TEST_F(PosixFilesTest, BackslashPathsReachNestedFiles) {
    ASSERT_TRUE(platform_.make_directory("kx"));
    EXPECT_TRUE(platform_.make_directory("kx"));  // existing directory is fine
    ASSERT_TRUE(platform_.make_directory("kx\\dll"));

    std::FILE* file = platform_.open_file("kx\\dll\\note.txt", "wt");
    ASSERT_NE(file, nullptr);
    std::fputs("hello", file);
    std::fclose(file);
    EXPECT_TRUE(std::filesystem::exists(directory_ / "kx" / "dll" / "note.txt"));

    EXPECT_FALSE(platform_.make_directory("kx\\dll\\note.txt"));  // a file, not a directory
    EXPECT_TRUE(platform_.remove_file("kx\\dll\\note.txt"));
    EXPECT_FALSE(platform_.remove_file("kx\\dll\\note.txt"));
}

TEST_F(PosixFilesTest, MakeWritableAddsOwnerWrite) {
    std::ofstream("locked.dat") << "x";
    ASSERT_EQ(chmod("locked.dat", 0444), 0);
    EXPECT_TRUE(platform_.make_writable("locked.dat"));
    struct stat info {};
    ASSERT_EQ(stat("locked.dat", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_FALSE(platform_.make_writable("absent.dat"));
}

TEST_F(PosixFilesTest, CurrentDirectoryIsWrittenWithBackslashes) {
    const std::string expected = PosixPlatform::to_host_path(platform_.current_directory().c_str());
    EXPECT_EQ(std::filesystem::path(expected), std::filesystem::current_path());
    EXPECT_EQ(platform_.current_directory().find('/'), std::string::npos);
}

// libc stands in for a module library: it is certainly there and exports getpid.
TEST(PosixPlatform, LoadsLibraryAndFindsRoutine) {
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&::getpid), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);

    PosixPlatform platform;
    void* library = platform.load_library(info.dli_fname);
    ASSERT_NE(library, nullptr);
    auto routine = reinterpret_cast<pid_t (*)()>(platform.find_routine(library, "getpid"));
    ASSERT_NE(routine, nullptr);
    EXPECT_EQ(routine(), getpid());
    EXPECT_EQ(platform.find_routine(library, "no_such_routine_here"), nullptr);
    platform.free_library(library);
}

// A bare file name means the working directory, never the system's library
// search path.
TEST(PosixPlatform, BareLibraryNameIsNotSearchedOnTheSystemPath) {
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&::getpid), &info), 0);
    const std::string name = std::filesystem::path(info.dli_fname).filename();
    ASSERT_FALSE(std::filesystem::exists(name));

    PosixPlatform platform;
    EXPECT_EQ(platform.load_library(name.c_str()), nullptr);
}

TEST(PosixPlatform, MemoryInfoHasPageSizeAndRange) {
    PosixPlatform platform;
    const MemoryInfo info = platform.memory_info();
    EXPECT_EQ(info.page_size, uint32_t(sysconf(_SC_PAGESIZE)));
    EXPECT_LT(info.lowest_address, reinterpret_cast<uintptr_t>(&info));
    EXPECT_GT(info.highest_address, reinterpret_cast<uintptr_t>(&info));
}

TEST(PosixPlatform, SystemPlatformIsOneInstance) {
    EXPECT_EQ(&system_platform(), &system_platform());
    EXPECT_EQ(system_platform().platform_letter(), 'L');
    EXPECT_STREQ(system_platform().library_extension(), ".so");
}

}  // namespace
}  // namespace kx
