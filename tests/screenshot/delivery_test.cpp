// Screenshots travelling to the game server, as its side (peer/) receives
// them: announcement, header, paced pieces, upload commands and restarts.
#include <gtest/gtest.h>

#include <memory>

#include "kestrix/shared_values.h"
#include "kxpeer/screenshot_receiver.h"
#include "screenshot/capture.h"
#include "screenshot/slots.h"
#include "screenshot/steps.h"
#include "screenshot_fixture.h"
#include "support/connected_fixture.h"
#include "support/png_file.h"

namespace kx::test {
namespace {

using peer::Bytes;

class DeliveryTest : public ConnectedTest {
protected:
    struct Arrival {
        uint32_t tick;
        peer::ScreenshotReceiver::Event event;
        Bytes message;
    };

    void SetUp() override {
        ConnectedTest::SetUp();
        server = std::make_unique<peer::ServerLink>(version);
        exchange(*server, peer::console_message("probe", false));  // the server learns the session
    }
    void handshake() {
        auto ack = exchange(*server, server->version());
        ASSERT_FALSE(ack.empty());
        ASSERT_TRUE(ack[0].acknowledged);
    }
    // A screen of known pixels with the game window in front.
    void screen(int width, int height) {
        platform.set_surface(picture_surface(width, height, 32, 0, block_picture));
        platform.set_foreground(ForegroundWindow{m().process_id, 0, 0, width, height, kShowNormal});
        open_surface(m());
    }
    // Hands a message to the module and lets the game run for ms of time,
    // passing everything the client sends to the receiver.
    void run_for(int ms, const Bytes& message = {}) {
        if (!message.empty()) {
            Bytes frame = server->frame(message);
            cb(KX_CB_EVENT_PACKET, kx_word(frame.size()), reinterpret_cast<kx_word>(frame.data()));
        }
        for (int spent = 0; spent < ms; spent += m().settings.sleep_ms) {
            host.sent.clear();
            cycles(1);
            for (const Bytes& sent : host.sent) {
                peer::ServerLink::Received got = server->receive(sent);
                arrivals.push_back({platform.tick(), receiver.take(got.message), got.message});
            }
        }
    }
    std::vector<std::pair<uint16_t, uint32_t>> pieces(char kind) const {  // number, tick
        std::vector<std::pair<uint16_t, uint32_t>> out;
        for (const Arrival& a : arrivals) {
            if (a.event != peer::ScreenshotReceiver::Event::piece || char(a.message[3]) != kind) continue;
            out.emplace_back(uint16_t(a.message[1] << 8 | a.message[2]), a.tick);
        }
        return out;
    }
    int headers() const {
        int n = 0;
        for (const Arrival& a : arrivals) n += a.event == peer::ScreenshotReceiver::Event::header;
        return n;
    }
    // A server slot that has a file of n bytes ready to deliver.
    ScreenshotSlot& ready_slot(size_t n, const char* command) {
        reset_screenshot_slots(m());
        ScreenshotSlot& s = m().screenshots.slots[3];
        std::snprintf(s.request, sizeof s.request, "%u 17 320 240 50 50 1", unsigned(host.rec().link_numbers[2]));
        s.request_number = 17;
        receiver.await_upload(17);
        s.sequence = 900;
        s.image = std::make_unique<ScreenshotImage>();
        s.image->work.resize(n);
        for (size_t i = 0; i < n; ++i) s.image->work[i] = uint8_t(i * 7 + i / 256);
        s.image->file_size = uint32_t(n);
        std::snprintf(s.upload_command, sizeof s.upload_command, "%s", command);
        s.state = kSlotDeliver;
        return s;
    }
    static std::vector<uint16_t> numbers(const std::vector<std::pair<uint16_t, uint32_t>>& p) {
        std::vector<uint16_t> out;
        for (const auto& [number, tick] : p) out.push_back(number);
        return out;
    }

    std::unique_ptr<peer::ServerLink> server;
    peer::ScreenshotReceiver receiver;
    std::vector<Arrival> arrivals;
};

TEST_F(DeliveryTest, StarSendsEveryPieceASecondApart) {
    handshake();
    ScreenshotSlot& s = ready_slot(2500, "*");
    run_for(6000);
    const auto got = pieces('A');
    ASSERT_EQ(numbers(got), (std::vector<uint16_t>{0, 1, 2}));
    for (size_t i = 1; i < got.size(); ++i) {
        EXPECT_GE(got[i].second - got[i - 1].second, 1000u);
        EXPECT_LT(got[i].second - got[i - 1].second, 1200u);
    }
    EXPECT_EQ(headers(), 1);
    const peer::Upload* upload = receiver.upload('A');
    ASSERT_NE(upload, nullptr);
    EXPECT_TRUE(upload->complete());
    EXPECT_TRUE(upload->digest_ok());
    EXPECT_EQ(upload->header.length, 2500u);
    EXPECT_EQ(upload->header.name, "kx000017.png");
    EXPECT_EQ(upload->file, Bytes(s.image->work.begin(), s.image->work.end()));
    EXPECT_EQ(s.state, kSlotFinished);
    EXPECT_STREQ(s.upload_command, "");

    // An upload command for the finished slot starts again at the piece it names.
    arrivals.clear();
    run_for(3000, peer::upload_command(900, "1"));
    EXPECT_EQ(numbers(pieces('A')), (std::vector<uint16_t>{1}));
    EXPECT_EQ(headers(), 0);  // only a restart at piece 0 sends the header again
}

TEST_F(DeliveryTest, StarThenOneResendsPieceOneASecondLater) {
    handshake();
    ready_slot(2500, "* 1");
    run_for(7000);
    const auto got = pieces('A');
    ASSERT_EQ(numbers(got), (std::vector<uint16_t>{0, 1, 2, 1}));
    EXPECT_GE(got[3].second - got[2].second, 1000u);
    EXPECT_TRUE(receiver.upload('A')->digest_ok());
}

TEST_F(DeliveryTest, RestartSetsThePieceBackAndTheTwentiethChangesNothing) {
    handshake();
    ScreenshotSlot& s = ready_slot(20 * 1024, "*");
    run_for(1500);
    ASSERT_EQ(numbers(pieces('A')), (std::vector<uint16_t>{0, 1}));
    arrivals.clear();
    run_for(1200, peer::screenshot_restart('A', "-"));
    EXPECT_EQ(s.restart_count, 1);
    // Back at piece 0 the header goes out again, on every call until the
    // pause after the last piece is over.
    EXPECT_GE(headers(), 1);
    ASSERT_FALSE(pieces('A').empty());
    EXPECT_EQ(pieces('A')[0].first, 0);
    for (int i = 2; i <= 19; ++i) run_for(120, peer::screenshot_restart('A', "9"));
    EXPECT_EQ(s.restart_count, 19);
    arrivals.clear();
    run_for(1200);
    ASSERT_FALSE(pieces('A').empty());
    EXPECT_EQ(pieces('A')[0].first, 9);
    arrivals.clear();
    run_for(120, peer::screenshot_restart('A', "-"));
    EXPECT_EQ(s.restart_count, 20);
    EXPECT_EQ(headers(), 0);
    EXPECT_GE(s.piece, 10u);
    run_for(1200);
    for (const auto& [number, tick] : pieces('A')) EXPECT_GE(number, 10);
}

TEST_F(DeliveryTest, HeaderRepeatsUntilThePauseAfterTheLastPieceIsOver) {
    handshake();
    ScreenshotSlot& s = ready_slot(2500, "*");
    s.piece = 0;
    s.last_piece_at = platform.tick() - 300;
    int header_calls = 0;
    for (uint32_t t = 0; t <= 700; t += 100) {
        host.sent.clear();
        run_deliver_step(m(), host.record(), s, platform.tick() + t);
        header_calls += int(host.sent.size() == 1);
        for (const Bytes& sent : host.sent) receiver.take(server->receive(sent).message);
    }
    EXPECT_EQ(header_calls, 7);  // 0 to 600 ms: the header alone
    EXPECT_EQ(s.piece, 1u);      // at 700 ms, a second after the last piece, piece 0
}

TEST_F(DeliveryTest, ServerRequestGivesAPngTheServerRebuildsAndChecks) {
    screen(640, 480);
    handshake();  // prepares a screenshot of its own, kept until asked for
    run_for(3000);
    ASSERT_EQ(receiver.notices().size(), 1u);
    const uint32_t first_sequence = receiver.notices()[0].sequence;
    EXPECT_EQ(receiver.upload('A'), nullptr);

    receiver.await_upload(33);
    run_for(60000, peer::screenshot_request(peer::screenshot_flag(version.link_numbers[2], true), 33,
                                             {320, 240, 50, 50, 1}));
    ASSERT_EQ(receiver.notices().size(), 2u);
    const peer::ScreenshotNotice& notice = receiver.notices()[1];
    EXPECT_EQ(notice.sequence, first_sequence + 1);
    EXPECT_FALSE(notice.failed);
    EXPECT_GT(notice.cycles, 0u);
    const peer::Upload* upload = receiver.upload('A');
    ASSERT_NE(upload, nullptr);
    ASSERT_TRUE(upload->complete()) << upload->missing().size() << " pieces missing";
    EXPECT_TRUE(upload->digest_ok());
    EXPECT_EQ(upload->header.name, "kx000033.png");
    EXPECT_EQ(digest_hex(digest_of(*std::make_unique<DigestState>(), upload->file.data(), upload->file.size(), 0)),
              notice.digest_hex);

    const DecodedPng png = decode_png(upload->file);
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.width, 340u);
    EXPECT_EQ(png.height, 346u);
    for (int k = 0; k < 240; k += 7) {
        for (int i = 0; i < 320; i += 5) {
            const uint8_t* p = png.pixel(uint32_t(10 + i), uint32_t(10 + k));
            ASSERT_EQ((Rgb{p[0], p[1], p[2]}), block_picture(160 + i, 120 + k)) << i << "," << k;
        }
    }

    // The handshake's screenshot goes up when the server asks for it.
    receiver.await_upload(0);
    run_for(1000, peer::upload_command(first_sequence, "*"));
    ASSERT_NE(receiver.upload('B'), nullptr);
    EXPECT_EQ(receiver.upload_for(0), receiver.upload('B'));
    EXPECT_EQ(receiver.upload('B')->header.name, "kx000000.png");
}

TEST_F(DeliveryTest, ThePlayerIsToldOnlyOnceThePictureIsTaken) {
    screen(640, 480);
    handshake();  // the handshake's own screenshot
    const std::string told = "The game server took a screenshot (request ";
    bool captured = false;
    for (int spent = 0; spent < 3000 && !host.printed_contains(told); spent += m().settings.sleep_ms) {
        EXPECT_FALSE(host.printed_contains(told)) << "told before the capture";
        run_for(1);
        for (const ScreenshotSlot& slot : m().screenshots.slots) captured = captured || slot.state >= kSlotEncode;
        if (host.printed_contains(told)) {
            EXPECT_TRUE(captured) << "told before the picture was taken";
        }
    }
    ASSERT_EQ(host.count_printed(told), 1);
    EXPECT_EQ(host.count_printed("it is being uploaded"), 1);
}

TEST_F(DeliveryTest, FifthFailedCaptureOfAServerRequestIsReported) {
    handshake();
    run_for(3000);  // the handshake's screenshot: no display, so five attempts
    ASSERT_FALSE(receiver.notices().empty());
    EXPECT_TRUE(receiver.notices()[0].failed);
    ASSERT_EQ(receiver.notices().size(), 2u);  // then the black screenshot is announced
    EXPECT_FALSE(receiver.notices()[1].failed);
    EXPECT_EQ(receiver.notices()[1].sequence, receiver.notices()[0].sequence);
    EXPECT_EQ(host.count_printed("the screen could not be read, and the server is told so"), 1);
}

TEST_F(DeliveryTest, UnarmedServerRequestTakesNothingWhileGetSsWorks) {
    screen(640, 480);
    run_for(500, peer::screenshot_request(peer::screenshot_flag(version.link_numbers[2], true), 5,
                                          {320, 240, 50, 50, 1}));
    for (const ScreenshotSlot& s : m().screenshots.slots) EXPECT_EQ(s.state, kSlotFree);
    post_line("kx_GetSs");
    run_for(10000);
    EXPECT_EQ(m().screenshots.slots[0].state, kSlotFinished);
    EXPECT_TRUE(host.printed_contains("Screenshot saved to "));
    EXPECT_TRUE(receiver.notices().empty());
    EXPECT_EQ(receiver.upload('A'), nullptr);
}

}  // namespace
}  // namespace kx::test
