#include "screenshot/host_frame.h"

#include "screenshot/surface_capture.h"
#include "screenshot_fixture.h"

namespace kx::test {
namespace {

class HostFrameTest : public ScreenshotTest {
protected:
    void SetUp() override {
        ScreenshotTest::SetUp();
        host.frame_pixel = [](int x, int y, uint8_t rgb[3]) {
            const Rgb c = test_picture(x, y);
            rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2];
        };
        host.frame_width = 200;
        host.frame_height = 150;
    }
    int capture(int w, int h, int x, int y, int s) {
        message[0] = '\0';
        return capture_host_frame(m(), image, host.record(), w, h, x, y, s, message);
    }
    ScreenshotImage image;
    char message[kCaptureMessageSize] = {};
};

TEST_F(HostFrameTest, ReadsTheReadersRowsBottomUpWithSampling) {
    ASSERT_EQ(capture(64, 48, 50, 50, 2), 1) << message;
    ASSERT_EQ(host.reader_calls.size(), 1u);
    const FakeHost::ReaderCall& call = host.reader_calls[0];
    EXPECT_EQ(call.x, 68);  // (200 - 64) * 50 / 100
    EXPECT_EQ(call.y, 51);  // (150 - 48) * 50 / 100
    EXPECT_EQ(call.width, 64);
    EXPECT_EQ(call.height, 48);
    EXPECT_EQ(call.first, host.capture_first);
    EXPECT_EQ(call.second, host.capture_second);
    // Image row i is the reader's row 47 - 2i, that is frame row 51 + 2i.
    const size_t row = 1 + 3 * 32;
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(image.rows[i * row], 0);
        for (int p = 0; p < 32; ++p) {
            const uint8_t* px = image.rows.data() + i * row + 1 + 3 * p;
            ASSERT_EQ((Rgb{px[0], px[1], px[2]}), test_picture(68 + 2 * p, 51 + 2 * i)) << i << "," << p;
        }
    }
}

// The reader's buffers grow a piece a call before the read, so that the
// reading call touches no fresh memory; a later screenshot of the same size
// finds them made and is read at once.
TEST_F(HostFrameTest, TheReadersBuffersGrowAPieceACallBeforeTheRead) {
    host.frame_width = 1024;
    host.frame_height = 768;
    int calls = 0, got = kFrameAwaited;
    for (; got == kFrameAwaited && calls < 40; ++calls) {
        EXPECT_TRUE(host.reader_calls.empty()) << calls;
        got = capture(1024, 768, 0, 0, 1);
    }
    ASSERT_EQ(got, 1) << message;
    EXPECT_GE(calls, int(2 * 3 * 1024 * 768 / kFreshBytesPerPass));
    ASSERT_EQ(host.reader_calls.size(), 1u);
    const size_t row = 1 + 3 * 1024;
    for (int i : {0, 383, 767}) {
        for (int p : {0, 511, 1023}) {
            const uint8_t* px = image.rows.data() + i * row + 1 + 3 * p;
            EXPECT_EQ((Rgb{px[0], px[1], px[2]}), test_picture(p, i)) << i << "," << p;
        }
    }
    image.reuse();
    EXPECT_EQ(capture(1024, 768, 0, 0, 1), 1);
    EXPECT_EQ(host.reader_calls.size(), 2u);
    EXPECT_FALSE(image.handover.pending);
}

// A host that hands its frame over: asked first without a buffer (its
// read-back starts), then with one on later calls until it is ready; the
// reader is never called.
TEST_F(HostFrameTest, HandOverGivesThePixelsOnALaterCall) {
    host.handover_answers = {KX_FRAME_NOT_YET, KX_FRAME_NOT_YET, KX_FRAME_READY};
    ASSERT_EQ(capture(64, 48, 50, 50, 2), kFrameAwaited);
    ASSERT_EQ(host.handover_calls.size(), 1u);
    EXPECT_FALSE(host.handover_calls[0].second);
    int calls = 1;
    for (; calls < 20; ++calls) {
        const int got = capture(64, 48, 50, 50, 2);
        if (got != kFrameAwaited) {
            ASSERT_EQ(got, 1) << message;
            break;
        }
    }
    ASSERT_EQ(host.handover_calls.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const FakeHost::ReaderCall& call = host.handover_calls[i].first;
        EXPECT_EQ(call.x, 68);
        EXPECT_EQ(call.y, 51);
        EXPECT_EQ(call.width, 64);
        EXPECT_EQ(call.height, 48);
        EXPECT_EQ(call.first, host.capture_first);
        EXPECT_EQ(host.handover_calls[i].second, i > 0);
    }
    EXPECT_TRUE(host.reader_calls.empty());
    EXPECT_FALSE(image.handover.pending);
    const size_t row = 1 + 3 * 32;
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(image.rows[i * row], 0);
        for (int p = 0; p < 32; ++p) {
            const uint8_t* px = image.rows.data() + i * row + 1 + 3 * p;
            ASSERT_EQ((Rgb{px[0], px[1], px[2]}), test_picture(68 + 2 * p, 51 + 2 * i)) << i << "," << p;
        }
    }
}

// A hand-over refused, or not ready within a second, ends with the reader.
TEST_F(HostFrameTest, HandOverRefusedOrLateFallsBackToTheReader) {
    host.handover_answers = {KX_FRAME_REFUSED};
    EXPECT_EQ(capture(64, 48, 50, 50, 1), 1);
    EXPECT_EQ(host.reader_calls.size(), 1u);

    image.reuse();
    host.handover_calls.clear();
    host.handover_answers = {KX_FRAME_NOT_YET};
    ASSERT_EQ(capture(64, 48, 50, 50, 1), kFrameAwaited);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(capture(64, 48, 50, 50, 1), kFrameAwaited);
    platform.advance(kHandoverWaitMs);
    EXPECT_EQ(capture(64, 48, 50, 50, 1), 1);
    EXPECT_EQ(host.reader_calls.size(), 2u);
    EXPECT_FALSE(image.handover.pending);
}

TEST_F(HostFrameTest, SizeIsCutToTheFrame) {
    host.frame_width = 1 << 30;  // a host reporting nonsense is not allocated for
    host.frame_height = 100;
    ASSERT_EQ(capture(640, 480, 0, 100, 1), 1);
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 100);
    EXPECT_EQ(host.reader_calls.back().x, 0);
    EXPECT_EQ(host.reader_calls.back().y, 0);
}

TEST_F(HostFrameTest, RefusalsOfTheHost) {
    host.offer_reader = false;
    EXPECT_EQ(capture(64, 48, 50, 50, 1), 0);
    EXPECT_EQ(message[0], '\0');
    host.offer_reader = true;
    host.frame_width = 0;
    EXPECT_EQ(capture(64, 48, 50, 50, 1), 0);
    EXPECT_EQ(message[0], '\0');
    host.frame_pixel = nullptr;  // 104 answers 0: no capture through the host
    EXPECT_EQ(capture(64, 48, 50, 50, 1), 0);
    EXPECT_EQ(message[0], '\0');
    host.rec().host_capture = nullptr;
    EXPECT_EQ(capture(64, 48, 50, 50, 1), 0);
    EXPECT_NE(message[0], '\0');
    EXPECT_TRUE(host.reader_calls.empty());
}

}  // namespace
}  // namespace kx::test
