// Files from the game server: announcement ('G'), pieces ('H'), requests for
// missing pieces, completion with its digest.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrix/shared_values.h"
#include "kxpeer/update.h"
#include "package_fixture.h"
#include "server/link_fixture.h"
#include "server/message_dispatch.h"
#include "update/transfer.h"

namespace kx::test {
namespace {

class ServerTransferTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        open_link();
        // What the version handling notes when it asks the server for them.
        expect_server_package(m(), ModuleKind::agent, 132);
        expect_server_package(m(), ModuleKind::client, 1290);
    }
    void send(Bytes message) {
        message.push_back(0);  // the router leaves a NUL behind every message
        dispatch_server_message(m(), host.record(), int(message.size()) - 1, message.data());
    }
    // Piece requests the client sent since the last call.
    std::vector<peer::PieceRequest> requests() {
        std::vector<peer::PieceRequest> out;
        for (const Bytes& frame : host.sent) {
            const auto request = peer::parse_piece_request(peer::open_client_frame(frame, "").message);
            EXPECT_TRUE(request.has_value());
            if (request) out.push_back(*request);
        }
        host.sent.clear();
        return out;
    }
    bool home_has(const std::string& name) { return files.exists("C:\\game\\kx\\" + name); }
    Bytes home_read(const std::string& name) { return files.read("C:\\game\\kx\\" + name); }

    PackageFiles files{platform};
    Bytes content = sample_library(3500, 7);  // four pieces, the last one short
    peer::UpdateDelivery delivery{"la000132.htm", content};
};

TEST_F(ServerTransferTest, AnnouncementsThatOpenNoTransfer) {
    const std::string digest = peer::md5_hex(content);
    const std::string too_big = std::to_string(shared::kMaxServerFileSize + 1);
    const std::string texts[] = {
        "3500 " + digest.substr(1) + " la000132.htm",  // a 31-character digest
        "3500 " + digest + " la000132.dll",
        "0 " + digest + " la000132.htm",
        "3500 " + digest,
        "3500 " + digest + " ..\\la000132.htm",
        "3500 " + digest + " sub/la000132.htm",
        "3500 " + digest + " C:la000132.htm",
        "3500 " + digest + " ..htm",
        "3500 " + digest + " nul.htm",
        "3500 " + digest + " CON.htm",
        too_big + " " + digest + " la000132.htm",
        // Packages nobody asked for.
        "3500 " + digest + " la000133.htm",
        "3500 " + digest + " lc001291.htm",
        "3500 " + digest + " wa000132.htm",
        "3500 " + digest + " kxnote.htm",
        "3500 " + digest + " la000132.htm.htm",
    };
    for (const std::string& text : texts) {
        send(peer::text_message('G', text));
        EXPECT_EQ(m().transfer.name[0], '\0') << text;
        EXPECT_FALSE(m().transfer.data) << text;
    }
}

TEST_F(ServerTransferTest, AnnouncementOpensATransferUnderALowerCaseName) {
    send(peer::file_announcement(3500, peer::md5_hex(content), "LA000132.HTM"));
    EXPECT_STREQ(m().transfer.name, "htm\\la000132.htm");
    EXPECT_EQ(m().transfer.size, 3500u);
    EXPECT_EQ(m().transfer.last_piece, -1);
    ASSERT_TRUE(m().transfer.data);
}

TEST_F(ServerTransferTest, AMissingPieceIsAskedForAndTheFileCompletesInOrder) {
    send(delivery.announcement());
    send(delivery.piece(0));
    send(delivery.piece(1));
    send(delivery.piece(3));
    auto asked = requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].module_letter, 'A');
    EXPECT_EQ(asked[0].piece, 2);
    EXPECT_EQ(m().transfer.last_piece, 1);  // piece 3 was dropped

    platform.advance(2000);
    send(delivery.piece(3));
    EXPECT_TRUE(requests().empty()) << "at most one request every 3000 ms";

    send(delivery.piece(2));
    EXPECT_FALSE(home_has("htm/la000132.htm"));
    send(delivery.piece(3));
    EXPECT_EQ(home_read("htm/la000132.htm"), content);
    EXPECT_EQ(m().transfer.name[0], '\0');
    EXPECT_FALSE(m().transfer.data);
    EXPECT_TRUE(requests().empty());
}

TEST_F(ServerTransferTest, RepeatedPiecesAreStoredAgain) {
    send(delivery.announcement());
    for (int piece : {0, 1, 0, 1, 2, 3}) send(delivery.piece(piece));
    EXPECT_EQ(home_read("htm/la000132.htm"), content);
    EXPECT_TRUE(requests().empty());
}

TEST_F(ServerTransferTest, AWrongDigestLandsInTheCorruptFile) {
    Bytes other = content;
    other[100] ^= 1;
    peer::UpdateDelivery wrong("la000132.htm", other);
    send(delivery.announcement());  // announces the digest of content
    for (int i = 0; i < wrong.piece_count(); ++i) send(wrong.piece(i));
    EXPECT_EQ(host.count_printed("Corrupted File Received: htm\\la000132.htm"), 1);
    EXPECT_EQ(home_read("crptfile.dat"), other);
    EXPECT_FALSE(home_has("htm/la000132.htm"));
}

TEST_F(ServerTransferTest, PiecesWithoutATransferAreCancelled) {
    send(delivery.piece(0));
    auto asked = requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].piece, shared::kCancelPiece);
    EXPECT_EQ(asked[0].module_letter, '?');  // no transfer named a module yet
    platform.advance(5000);
    send(delivery.piece(1));
    EXPECT_TRUE(requests().empty()) << "no name recorded: the cancel went out once";

    // After a completed transfer a stray piece is cancelled for its module.
    send(delivery.announcement());
    for (int i = 0; i < delivery.piece_count(); ++i) send(delivery.piece(i));
    m().transfer.request_time = 0;
    send(delivery.piece(2));
    asked = requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].module_letter, 'A');
    EXPECT_EQ(asked[0].piece, -1);
}

// The flood: a server announcing one package name after another, each as
// large as a file may be, had the module allocate and write them all.
// Only the package of a version the module asked for is taken, once.
TEST_F(ServerTransferTest, OnlyAnAskedPackageIsTakenAndOnlyOnce) {
    const std::string digest = peer::md5_hex(content);
    for (int version = 1; version < 200; ++version) {
        char name[32];
        std::snprintf(name, sizeof name, "la%06d.htm", version == 132 ? 999 : version);
        send(peer::file_announcement(shared::kMaxServerFileSize, digest, name));
        EXPECT_FALSE(m().transfer.data) << name;
    }
    send(delivery.announcement());
    for (int i = 0; i < delivery.piece_count(); ++i) send(delivery.piece(i));
    EXPECT_EQ(home_read("htm/la000132.htm"), content);
    std::vector<std::string> stored;
    for (const auto& entry : std::filesystem::directory_iterator(platform.host_path("C:\\game\\kx\\htm"))) {
        stored.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(stored, std::vector<std::string>{"la000132.htm"});

    send(delivery.announcement());  // delivered: another copy needs another request
    EXPECT_FALSE(m().transfer.data);
    expect_server_package(m(), ModuleKind::agent, 132);
    send(delivery.announcement());
    EXPECT_TRUE(m().transfer.data);
}

// Announced sizes count against what one server may send, arrived or not:
// two of the largest packages, then nothing until the game server changes.
TEST_F(ServerTransferTest, WhatOneServerMaySendIsCapped) {
    const std::string digest = peer::md5_hex(content);
    const uint32_t largest = shared::kMaxServerFileSize;
    static_assert(kMaxServerFileBytesPerServer == 2ull * shared::kMaxServerFileSize);
    send(peer::file_announcement(largest, digest, "la000132.htm"));
    EXPECT_TRUE(m().transfer.data);
    send(peer::file_announcement(largest, digest, "lc001290.htm"));
    EXPECT_TRUE(m().transfer.data);
    send(peer::file_announcement(1, digest, "la000132.htm"));
    EXPECT_FALSE(m().transfer.data) << "the allowance is spent";

    host.server_address = "10.0.0.6:960";
    cycles(1);
    send(peer::file_announcement(largest, digest, "la000132.htm"));
    EXPECT_FALSE(m().transfer.data) << "nothing asked of the new server yet";
    expect_server_package(m(), ModuleKind::agent, 132);
    send(peer::file_announcement(largest, digest, "la000132.htm"));
    EXPECT_TRUE(m().transfer.data);
}

TEST_F(ServerTransferTest, PiecesAreCutAtTheAnnouncedSizeAndNegativeOnesStoreNothing) {
    Bytes small = sample_library(1500, 3);
    peer::UpdateDelivery delivery2("lc001290.htm", small);
    send(delivery2.announcement());
    send(delivery2.piece(0));
    Bytes oversized = delivery2.piece(1);
    oversized.resize(3 + 1024, 0xEE);  // more than the file holds
    send(Bytes{'H', 0xFF, 0xFE, 1, 2, 3});  // piece -2
    EXPECT_EQ(m().transfer.last_piece, 0);
    send(oversized);
    EXPECT_EQ(home_read("htm/lc001290.htm").size(), small.size());
}

}  // namespace
}  // namespace kx::test
