// The game server's side of screenshot uploads: what it accepts and what it
// turns away. Whole uploads from the module are in screenshot/delivery_test.
#include "kxpeer/screenshot_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kestrix/shared_values.h"
#include "util/digest.h"

namespace kx::test {
namespace {

using peer::Bytes;
using Event = peer::ScreenshotReceiver::Event;

Bytes text(const std::string& s, bool nul = true) {
    Bytes b(s.begin(), s.end());
    if (nul) b.push_back(0);
    return b;
}
const std::string kDigest = "0123456789ABCDEF0123456789ABCDEF";

Bytes piece(uint16_t number, char kind, size_t length, uint8_t fill = 7) {
    Bytes b = {shared::kScreenshotPieceKind, uint8_t(number >> 8), uint8_t(number), uint8_t(kind)};
    b.insert(b.end(), length, fill);
    return b;
}

std::string hex_of(const Bytes& file) {
    DigestState d;
    return digest_hex(digest_of(d, file.data(), file.size(), 0));
}

TEST(ScreenshotNotice, AnnouncementAndFailureReport) {
    const auto a = peer::parse_screenshot_notice(text("\x01" "42 " + kDigest + " 7 2 1"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->sequence, 42u);
    EXPECT_FALSE(a->failed);
    EXPECT_EQ(a->digest_hex, kDigest);
    EXPECT_EQ(a->cycles, 7u);
    EXPECT_EQ(a->background_cycles, 2u);
    EXPECT_EQ(a->focus_changes, 1u);
    const auto f = peer::parse_screenshot_notice(text("\x01" "42 NOIMAGE 9 9 0"));
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->failed);
    EXPECT_EQ(f->cycles, 9u);
}

TEST(ScreenshotNotice, Rejections) {
    const std::string malformed[] = {
        "\x01" "42 " + kDigest + " 7 2",             // a counter missing
        "\x01" "42 " + kDigest + " 7 2 1 ",          // trailing blank
        "\x01" " 42 " + kDigest + " 7 2 1",          // no sequence first
        "\x01" "42 " + kDigest.substr(1) + " 7 2 1", // 31 digits
        "\x01" "42 0123456789abcdef0123456789abcdef 7 2 1",  // lower case
        "\x01" "99999999999 " + kDigest + " 7 2 1",  // sequence beyond 32 bits
        "\x01" "42 NOIMAGE 9 9",
        "\x01",
    };
    for (const std::string& m : malformed) EXPECT_FALSE(peer::parse_screenshot_notice(text(m))) << m;
    EXPECT_FALSE(peer::parse_screenshot_notice(text("\x01" "42 NOIMAGE 9 9 0", false)));  // no NUL
    Bytes inner_nul = text("\x01" "42 NOIMAGE 9 9 0");
    inner_nul[3] = 0;
    EXPECT_FALSE(peer::parse_screenshot_notice(inner_nul));
}

TEST(UploadHeader, Rejections) {
    EXPECT_TRUE(peer::parse_upload_header(text("G2500 " + kDigest + " Akx000017.png")));
    const std::string malformed[] = {
        "G0 " + kDigest + " Akx.png",                                          // empty file
        "G" + std::to_string(peer::kMaxScreenshotFile + 1) + " " + kDigest + " Akx.png",  // beyond the limit
        "G2500 " + kDigest + " akx.png",                                       // kind not a capital
        "G2500 " + kDigest + " A",                                             // no name
        "G2500 " + kDigest + "Akx.png",                                        // no separator
        "G2500 XYZ Akx.png",
        "G2500 " + kDigest + " A" + std::string(256, 'n'),                     // name too long
    };
    for (const std::string& m : malformed) EXPECT_FALSE(peer::parse_upload_header(text(m))) << m;
}

TEST(UploadPiece, Rejections) {
    EXPECT_TRUE(peer::parse_upload_piece(piece(3, 'B', 1024)));
    EXPECT_FALSE(peer::parse_upload_piece(piece(3, 'B', 1025)));  // more than a piece
    EXPECT_FALSE(peer::parse_upload_piece(piece(3, 'B', 0)));     // nothing in it
    EXPECT_FALSE(peer::parse_upload_piece(piece(3, '!', 10)));
    EXPECT_FALSE(peer::parse_upload_piece(Bytes{shared::kScreenshotPieceKind, 0, 1}));
}

TEST(ScreenshotReceiver, PutsPiecesBackTogetherInAnyOrderAndChecksTheDigest) {
    Bytes file(2500);
    for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 13);
    peer::ScreenshotReceiver r;
    r.await_upload(1);
    r.await_upload(2);
    EXPECT_EQ(r.take(piece(0, 'C', 1024)), Event::rejected);  // no header yet
    EXPECT_EQ(r.take(text("G2500 " + hex_of(file) + " Ckx000001.png")), Event::header);
    auto send = [&](uint16_t n) {
        const size_t from = size_t(n) * 1024, to = std::min(file.size(), from + 1024);
        Bytes p(4 + (to - from));
        p[0] = shared::kScreenshotPieceKind;
        p[1] = uint8_t(n >> 8);
        p[2] = uint8_t(n);
        p[3] = 'C';
        std::copy(file.begin() + long(from), file.begin() + long(to), p.begin() + 4);
        return r.take(p);
    };
    EXPECT_EQ(send(2), Event::piece);
    EXPECT_EQ(r.upload('C')->missing(), (std::vector<uint16_t>{0, 1}));
    EXPECT_EQ(r.take(piece(1, 'C', 1000)), Event::rejected);  // a middle piece is whole
    EXPECT_EQ(r.take(piece(3, 'C', 100)), Event::rejected);   // past the end
    EXPECT_EQ(send(0), Event::piece);
    EXPECT_FALSE(r.upload('C')->complete());
    // The same header again keeps what arrived.
    EXPECT_EQ(r.take(text("G2500 " + hex_of(file) + " Ckx000001.png")), Event::header);
    EXPECT_EQ(send(1), Event::piece);
    ASSERT_TRUE(r.upload('C')->complete());
    EXPECT_TRUE(r.upload('C')->digest_ok());
    EXPECT_EQ(r.upload('C')->file, file);
    EXPECT_EQ(r.upload_for(1), r.upload('C'));

    // A header with another digest starts the kind over; a wrong piece spoils the check.
    EXPECT_EQ(r.take(text("G1024 " + kDigest + " Ckx000002.png")), Event::header);
    EXPECT_EQ(r.take(piece(0, 'C', 1024)), Event::piece);
    EXPECT_TRUE(r.upload('C')->complete());
    EXPECT_FALSE(r.upload('C')->digest_ok());
    EXPECT_EQ(r.upload_for(1), nullptr);  // the letter moved on to request 2
    EXPECT_EQ(r.upload_for(2), r.upload('C'));
    EXPECT_EQ(r.take(text("A console line")), Event::none);
}

// A header is a claim of up to kMaxScreenshotFile bytes: only an upload the
// server asked for gets them, and each asked-for upload holds one file.
TEST(ScreenshotReceiver, TakesOnlyUploadsTheServerAskedFor) {
    peer::ScreenshotReceiver r;
    const std::string big = std::to_string(peer::kMaxScreenshotFile);
    EXPECT_EQ(r.take(text("G" + big + " " + kDigest + " Akx000007.png")), Event::rejected);
    EXPECT_EQ(r.upload('A'), nullptr);
    r.await_upload(7);
    EXPECT_EQ(peer::upload_name(7), "kx000007.png");
    EXPECT_EQ(r.take(text("G" + big + " " + kDigest + " Akx000008.png")), Event::rejected);
    EXPECT_EQ(r.take(text("G" + big + " " + kDigest + " Akx000007.png")), Event::header);
    ASSERT_NE(r.upload('A'), nullptr);
    // The same request under every other letter: still one file, the last.
    for (char kind = 'B'; kind <= 'Z'; ++kind) {
        EXPECT_EQ(r.take(text("G" + big + " " + kDigest + " " + kind + "kx000007.png")), Event::header);
    }
    EXPECT_EQ(r.upload('A'), nullptr);
    EXPECT_NE(r.upload('Z'), nullptr);
    EXPECT_EQ(r.take(piece(0, 'A', 1024)), Event::rejected);
    EXPECT_EQ(r.take(piece(0, 'Z', 1024)), Event::piece);
    EXPECT_EQ(r.pieces_taken(), 1u);

    // Asking again keeps what came; asking for more than the client holds
    // drops the oldest; a saved upload can be let go.
    r.await_upload(7);
    EXPECT_EQ(r.upload_for(7)->pieces_received, 1u);
    for (int n = 100; n < 100 + int(peer::kMaxAwaitedUploads) - 1; ++n) r.await_upload(n);
    EXPECT_NE(r.upload_for(7), nullptr);
    r.await_upload(999);
    EXPECT_EQ(r.upload_for(7), nullptr);
    EXPECT_EQ(r.take(piece(1, 'Z', 1024)), Event::rejected);
    r.forget_upload(999);
    EXPECT_EQ(r.take(text("G10 " + kDigest + " Bkx000999.png")), Event::rejected);
}

TEST(ScreenshotReceiver, KeepsTheLastNoticesAndCountsThemAll) {
    peer::ScreenshotReceiver r;
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(r.take(text("\x01" + std::to_string(i) + " NOIMAGE 9 9 0")), Event::notice);
    }
    EXPECT_EQ(r.notice_count(), 100u);
    ASSERT_EQ(r.notices().size(), peer::kNoticesKept);
    EXPECT_EQ(r.notices().front().sequence, 100 - peer::kNoticesKept);
    EXPECT_EQ(r.notices().back().sequence, 99u);
}

}  // namespace
}  // namespace kx::test
