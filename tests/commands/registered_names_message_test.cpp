// The registered names as the game server receives them.
#include <gtest/gtest.h>

#include "commands/command_dispatch.h"
#include "commands/registered_names.h"
#include "server/keyed_fixture.h"

namespace kx::test {
namespace {

class RegisteredNamesMessageTest : public KeyedTest {
protected:
    void run(const std::string& line) {
        std::string copy = line;
        dispatch_command(m(), host.record(), int(copy.size()), copy.data(), 0, 1);
    }
    std::vector<std::vector<peer::RegisteredNameEntry>> name_lists(const std::vector<peer::Bytes>& got) {
        std::vector<std::vector<peer::RegisteredNameEntry>> lists;
        for (const peer::Bytes& message : got) {
            if (auto names = peer::parse_registered_names(message)) lists.push_back(*names);
        }
        return lists;
    }
};

TEST_F(RegisteredNamesMessageTest, DigestsThatTheServerRecomputes) {
    run("kx_RegNameFull Me secret");
    auto lists = name_lists(received());
    ASSERT_EQ(lists.size(), 1u);  // every save sends the list
    run("kx_RegNamePartial \"My Clan\" \"pass word\"");
    run("kx_RegNameFull Me another");
    received();

    lists = name_lists(ask(peer::registered_names_query()));
    ASSERT_EQ(lists.size(), 1u);
    const auto& names = lists[0];
    ASSERT_EQ(names.size(), 3u);
    const std::pair<const char*, const char*> expected[] = {{"Me", "secret"}, {"My Clan", "pass word"}, {"Me", "another"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(names[i].match, expected[i].first);
        EXPECT_EQ(names[i].digest, peer::registered_name_digest(expected[i].second));
        EXPECT_NE(names[i].digest, peer::registered_name_digest(std::string(expected[i].second) + "x"));
    }
    EXPECT_EQ(names[0].kind, 1);
    EXPECT_EQ(names[1].kind, 2);

    // The acknowledgement of a version message sends them too.
    lists = name_lists(ask(server.version()));
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].size(), 3u);
}

TEST_F(RegisteredNamesMessageTest, NamesThatDoNotFitAreLeftOut) {
    // Thirteen names of 32 characters take 937 bytes; "ab" makes it 979.
    for (int i = 0; i < 13; ++i) {
        add_registered_name(m(), host.record(), (std::string(30, 'a') + std::to_string(10 + i)).c_str(), "pw", "Full", 0);
    }
    add_registered_name(m(), host.record(), "ab", "pw", "Full", 0);
    add_registered_name(m(), host.record(), std::string(32, 'l').c_str(), "pw", "Full", 0);
    add_registered_name(m(), host.record(), "short", "pw", "Partial", 0);
    send_registered_names(m(), host.record());
    const auto sent = received();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), size_t(shared::kRegisteredNamesLimit) + 1);
    const auto lists = name_lists(sent);
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].size(), 15u);  // all but the long one after "ab"
    EXPECT_EQ(lists[0][13].match, "ab");
    EXPECT_EQ(lists[0][14].match, "short");
}

TEST_F(RegisteredNamesMessageTest, NoNamesNoMessage) {
    run("kx_RegNameFull Me secret");
    run("kx_RegNameDel 1");
    EXPECT_EQ(name_lists(received()).size(), 1u);  // only the first save had a name to send
    EXPECT_TRUE(ask(peer::registered_names_query()).empty());
}

}  // namespace
}  // namespace kx::test
