// The server's side of one client: what teaches it the session, what it
// takes as a restart, and how it re-keys, without a client behind it.
#include <gtest/gtest.h>

#include <cstdio>

#include "kestrix/shared_values.h"
#include "kxpeer/server_link.h"

namespace kx::test {
namespace {

using peer::Bytes;

Bytes text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// The client's identifier answer, in the plain frame it always travels in.
Bytes identifier_answer(uint32_t session) {
    Bytes answer{shared::kIdentifierAnswerKind};
    for (int i = 0; i < 4; ++i) answer.push_back(static_cast<uint8_t>(session >> (8 * i)));
    for (char c : std::string("0123456789abcdef0123456789abcdef")) answer.push_back(static_cast<uint8_t>(c));
    answer.push_back(0);
    return peer::plain_frame(session, answer);
}

Bytes acknowledgement() {
    char ack[16];
    std::snprintf(ack, sizeof ack, shared::kAcknowledgementFormat, shared::kAcknowledgementKind,
                  shared::kAcknowledgementValue);
    return text(ack);
}

TEST(ServerLink, OnlyTheIdentifierAnswerTeachesTheSession) {
    peer::ServerLink link(peer::VersionInfo{});
    link.receive(peer::plain_frame(0x1111, text("T40003")));
    EXPECT_EQ(link.session_id(), 0u) << "a plain frame's session field teaches nothing";

    auto first = link.receive(identifier_answer(0x2222));
    ASSERT_TRUE(first.identifier);
    EXPECT_FALSE(first.restarted);
    EXPECT_EQ(link.session_id(), 0x2222u);

    link.receive(peer::plain_frame(0x3333, text("T40003")));
    EXPECT_EQ(link.session_id(), 0x2222u);
    EXPECT_FALSE(link.receive(identifier_answer(0x2222)).restarted) << "the same session again";
}

TEST(ServerLink, IdentifierAnswerWithANewSessionIsARestart) {
    peer::ServerLink link(peer::VersionInfo{});
    link.receive(identifier_answer(0x2222));
    link.set_keyed(true);

    auto got = link.receive(identifier_answer(0x5555));
    EXPECT_TRUE(got.restarted);
    EXPECT_EQ(link.session_id(), 0x5555u);
    EXPECT_FALSE(link.keyed()) << "the new process holds no key";
    const Bytes frame = link.frame(link.version());
    EXPECT_EQ(frame, peer::plain_frame(0x5555, link.version()));
}

TEST(ServerLink, RekeyReadsTheOldKeyUntilTheNewOneIsAcknowledged) {
    peer::VersionInfo version;
    version.link_numbers = {10, 20, 30, 40};
    peer::ServerLink link(version);
    link.receive(identifier_answer(0x2222));
    link.set_keyed(true);
    const std::string old_key = link.key();

    const peer::LinkNumbers fresh{11, 21, 31, 41};
    link.rekey(fresh);
    EXPECT_EQ(link.version_info().link_numbers, fresh);
    EXPECT_EQ(link.key(), peer::derive_link_key(fresh));
    EXPECT_NE(link.key(), old_key);
    EXPECT_FALSE(link.keyed());
    EXPECT_EQ(link.frame(link.version()), peer::plain_frame(0x2222, link.version())) << "sent plain";
    EXPECT_NE(link.version(), peer::version_message(version));

    // Still in flight under the old key.
    auto late = link.receive(peer::enciphered_frame(old_key, text("T40003")));
    EXPECT_EQ(late.frame.status, peer::FrameStatus::ok);
    EXPECT_EQ(late.status, 40003);
    // An acknowledgement under the old key does not key the link.
    EXPECT_TRUE(link.receive(peer::enciphered_frame(old_key, acknowledgement())).acknowledged);
    EXPECT_FALSE(link.keyed());

    EXPECT_TRUE(link.receive(peer::enciphered_frame(link.key(), acknowledgement())).acknowledged);
    EXPECT_TRUE(link.keyed());
    EXPECT_EQ(link.receive(peer::enciphered_frame(old_key, text("T40003"))).frame.status,
              peer::FrameStatus::bad_check_value)
        << "the old key is retired";
}

}  // namespace
}  // namespace kx::test
