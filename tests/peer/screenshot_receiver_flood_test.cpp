// The screenshot receiver of a game server under the floods a hostile client
// can send: upload headers claiming the largest file under every letter,
// and a million notices. What the receiver holds stays within a few MiB of
// resident memory.
//
// The flood runs in a child process of this test program: under
// AddressSanitizer freed memory waits in a quarantine of up to 256 MiB,
// resident as if it were held, and only a process started with the
// quarantine off measures what the receiver itself keeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kestrix/shared_values.h"
#include "kxpeer/screenshot_receiver.h"
#include "support/posix/resident_memory.h"
#include "tools/tool_process.h"

namespace kx::test {
namespace {

using Event = peer::ScreenshotReceiver::Event;

peer::Bytes text(const std::string& s) {
    peer::Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

constexpr char kChild[] = "KX_FLOOD_CHILD";

TEST(ScreenshotReceiverFlood, HeadersAndNoticesLeaveResidentMemoryWithinAFewMiB) {
    if (std::getenv(kChild) == nullptr) {
        const char* asan = std::getenv("ASAN_OPTIONS");
        const ::testing::TestInfo* self = ::testing::UnitTest::GetInstance()->current_test_info();
        ToolProcess child({"/proc/self/exe", std::string("--gtest_filter=") + self->test_suite_name() + "." + self->name()},
                          {std::string(kChild) + "=1",
                           "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=0"});
        EXPECT_EQ(child.wait_exit(), 0) << child.output();
        return;
    }
    peer::ScreenshotReceiver receiver;
    receiver.await_upload(7);  // the one upload this server asked for
    const uint64_t before = own_resident_bytes();
    ASSERT_GT(before, 0u);

    const std::string digest(32, 'A');
    const std::string largest = std::to_string(peer::kMaxScreenshotFile);
    // Names padded to the longest the header may carry, as in the attack.
    const std::string padding(255 - 12, 'x');
    for (int round = 0; round < 2; ++round) {
        for (char kind = 'A'; kind <= 'Z'; ++kind) {
            receiver.take(text("G" + largest + " " + digest + " " + kind + padding + ".png"));
            receiver.take(text("G" + largest + " " + digest + " " + kind + "kx000007.png"));
            // Every piece of the one upload it asked for, the largest claim.
            for (uint32_t n = 0; round == 1 && kind == 'Z' && n * 1024 < peer::kMaxScreenshotFile; ++n) {
                peer::Bytes piece = {shared::kScreenshotPieceKind, uint8_t(n >> 8), uint8_t(n), uint8_t(kind)};
                piece.insert(piece.end(), 1024, uint8_t(n));
                ASSERT_EQ(receiver.take(piece), Event::piece);
            }
        }
    }
    const std::string digest_text(32, 'B');
    for (int i = 0; i < 1000000; ++i) {
        receiver.take(text("\x01" + std::to_string(i) + " " + digest_text + " 1 2 3"));
    }
    ASSERT_EQ(receiver.notice_count(), 1000000u);
    ASSERT_TRUE(receiver.upload('Z') != nullptr && receiver.upload('Z')->complete());

    const uint64_t after = own_resident_bytes();
    const uint64_t grown = after > before ? after - before : 0;
    // The one awaited file of 1 MiB, and the allocator's bookkeeping (a few
    // MiB under the sanitizer); the same flood once took 313 MB.
    EXPECT_LT(grown, uint64_t(8) << 20) << "resident memory grew by " << grown << " bytes";
}

}  // namespace
}  // namespace kx::test
