// The reference master server as a process on loopback, facing the floods of
// a stranger who forges the sender address of his queries: the answers an
// address gets stay within its budget, a restart in the name of another
// sender gets nothing, and the server's resident memory stays within a few
// MiB however many transfers it answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kestrix/shared_values.h"
#include "kxpeer/master.h"
#include "support/posix/resident_memory.h"
#include "tools/tool_process.h"

#if defined(KX_MASTER_PATH)

namespace kx::test {
namespace {

namespace fs = std::filesystem;
using peer::Bytes;

// The two 20-byte queries and the 21-byte restart of the attack.
Bytes query(const char* format) {
    char text[64];
    std::snprintf(text, sizeof text, format, "ABCDEFGH", shared::kMasterQueryNumber);
    return bytes_of(text);
}
Bytes restart(uint32_t id, int block) {
    return bytes_of("restart " + std::to_string(int32_t(id)) + " " + std::to_string(block));
}

// Counts what arrives at a socket until told to stop, then takes what is
// still waiting.
class Counter {
public:
    explicit Counter(const LoopbackSocket& socket)
        : thread_([this, &socket] {
              for (bool last = false;;) {
                  const auto got = socket.receive(last ? 0 : 50);
                  if (got) {
                      bytes += got->size();
                      datagrams += 1;
                      if (!got->empty() && got->size() > 8 && (*got)[3] == shared::kMasterFrameKind &&
                          first_id == 0) {
                          first_id = uint32_t((*got)[4]) << 24 | uint32_t((*got)[5]) << 16 |
                                     uint32_t((*got)[6]) << 8 | (*got)[7];
                      }
                  } else if (last) {
                      return;
                  } else if (stop_) {
                      last = true;
                  }
              }
          }) {}
    ~Counter() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::atomic<uint64_t> bytes{0}, datagrams{0};
    std::atomic<uint32_t> first_id{0};

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class KxmasterTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kxmaster_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // A file that does not compress, as large as in the attack.
        Bytes content(95000);
        uint32_t x = 12345;
        for (uint8_t& b : content) b = uint8_t((x = x * 1103515245 + 12345) >> 16);
        std::ofstream(dir_ / "big.htm", std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
        std::ofstream(dir_ / "directory.txt") << "<P> S 2 master.example 16567 0\n";
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<std::string> master_command(const std::string& budget) const {
        return {KX_MASTER_PATH, "--port", "0", "--directory", (dir_ / "directory.txt").string(), "--offer",
                (dir_ / "big.htm").string(), "--reply-budget", budget, "--reply-window", "600"};
    }
    // A directory query from another address, answered once the server has
    // dealt with everything sent before it.
    static std::optional<Bytes> round_trip(const LoopbackSocket& other, int port) {
        other.send_to(port, query(shared::kMasterQueryFormat));
        return other.receive(30000);
    }

    fs::path dir_;
};

TEST_F(KxmasterTest, AFloodInAnAddressNameGetsItsBudgetAndRestartsFromStrangersNothing) {
    ToolProcess master(master_command("200000"));
    const int port = listening_port(master);
    ASSERT_GT(port, 0) << master.output();
    LoopbackSocket victim("127.0.0.1"), stranger("127.0.0.2");
    Counter received(victim);
    uint64_t sent = 0;
    for (int i = 0; i < 1010; ++i) {
        const Bytes files = query(shared::kMasterFilesQueryFormat);
        const Bytes guess = restart(0x4B580001u + uint32_t(i), 0);  // the ids of old were counted
        victim.send_to(port, files);
        victim.send_to(port, guess);
        sent += files.size() + guess.size();
        // At the server's pace, so that its socket drops none of them.
        if (i % 25 == 24) {
            ASSERT_TRUE(round_trip(stranger, port)) << master.output();
        }
    }
    ASSERT_TRUE(round_trip(stranger, port)) << master.output();
    received.stop();
    EXPECT_GT(received.datagrams.load(), 0u);  // the first query is served
    EXPECT_LE(received.bytes.load(), 200000u) << "for " << sent << " bytes sent";

    // The id of the transfer the victim got, in a stranger's restart: nothing
    // comes back but the answer to the stranger's own query after it.
    ASSERT_NE(received.first_id.load(), 0u);
    stranger.send_to(port, restart(received.first_id, 0));
    const auto answer = round_trip(stranger, port);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[3], shared::kDirectoryFrameKind);
    // The log up to that answer: the stranger's restart was not taken.
    ASSERT_NE(master.wait_for_line("directory query from 127.0.0.2", 30000, 1010 / 25 + 2), "") << master.output();
    EXPECT_EQ(master.output().find("restart request from 127.0.0.2"), std::string::npos) << master.output();
}

TEST_F(KxmasterTest, ResidentMemoryStaysWithinAFewMiBOverAThousandTransfers) {
    // A budget that answers every query: each starts a transfer of the file.
    // The sanitizer's quarantine of freed answers is not the server's memory.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ToolProcess master(master_command("2000000000"),
                       {"ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=0"});
    const int port = listening_port(master);
    ASSERT_GT(port, 0) << master.output();
    LoopbackSocket client("127.0.0.1"), other("127.0.0.2");
    client.send_to(port, query(shared::kMasterFilesQueryFormat));
    ASSERT_TRUE(round_trip(other, port));
    const uint64_t before = resident_bytes(master.pid());
    ASSERT_GT(before, 0u);
    for (int i = 0; i < 1010; ++i) {
        client.send_to(port, query(shared::kMasterFilesQueryFormat));
        // At the server's pace: queries beyond what its socket holds would be
        // lost, not answered. (The client lets its answers go unread.)
        if (i % 50 == 49) {
            ASSERT_TRUE(round_trip(other, port));
        }
    }
    ASSERT_TRUE(round_trip(other, port));
    const uint64_t after = resident_bytes(master.pid());
    // Each transfer shares the file: ids, tags and counters, no copies (the
    // same flood once took 197 MB).
    EXPECT_LT(after - std::min(after, before), uint64_t(8) << 20)
        << "resident memory from " << before << " to " << after << " bytes";

    // Every query started a transfer: its lines, or its count in the lines
    // that sum up what was not logged one by one.
    EXPECT_EQ(master.stop(), 0);
    std::istringstream lines(master.output());
    uint64_t answered = 0;
    for (std::string line; std::getline(lines, line);) {
        answered += line.find(": big.htm in 93 blocks") != std::string::npos;
        const size_t summed = line.find("not logged one by one: ");
        if (summed != std::string::npos) answered += std::stoull(line.substr(summed + 23));
    }
    EXPECT_EQ(answered, 1011u) << master.output().substr(0, 4000);
}

}  // namespace
}  // namespace kx::test

#endif
