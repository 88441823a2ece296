// The server's 'K' messages: how a long check list is cut into messages.
#include "kxpeer/queries.h"

#include <gtest/gtest.h>

#include "kestrix/shared_values.h"
#include "kxpeer/messages.h"

namespace kx::test {
namespace {

TEST(PeerQueriesTest, CheckListMessagesStayWithinTheLimitAndStayOpenUntilTheEnd) {
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) lines.push_back(peer::cvar_range_line(i, "cvar_" + std::to_string(i), peer::CvarRelation::inside, -i, i * 1.5));
    lines.push_back(peer::cvar_count_line(100));

    size_t from = 0;
    int messages = 0;
    while (from < lines.size()) {
        size_t sent = 0;
        const peer::Bytes message = peer::cvar_check_message(lines, from, &sent);
        ASSERT_GT(sent, 0u);
        ASSERT_LE(message.size(), size_t(shared::kMaxMessageLength));
        EXPECT_EQ(message.front(), 'K');
        EXPECT_EQ(message.back(), 0);
        const std::string text(message.begin() + 1, message.end() - 1);
        // An open message ends inside a line; the last one ends with the count line's break.
        const bool last = from + sent == lines.size();
        EXPECT_EQ(text.back() == '\n', last);
        from += sent;
        ++messages;
    }
    EXPECT_GT(messages, 2);
}

TEST(PeerQueriesTest, LinesQuoteNamesWithBlanks) {
    EXPECT_EQ(peer::cvar_range_line(1, "a b", peer::CvarRelation::outside, 0.5, 2), "1 \"a b\" out 0.5 2");
    EXPECT_EQ(peer::cvar_text_line(2, "x", peer::CvarRelation::include, ""), "2 x include \"\"");
    EXPECT_EQ(peer::file_piece_query("a b", 1, 2), peer::server_query("N\"a b\" 1 2"));
}

TEST(PeerQueriesTest, RelationsReadBackFromTheirWords) {
    for (auto r : {peer::CvarRelation::inside, peer::CvarRelation::outside, peer::CvarRelation::include,
                   peer::CvarRelation::exclude}) {
        const std::string line = peer::cvar_text_line(1, "x", r, "t");
        peer::CvarRelation back = peer::CvarRelation::inside;
        EXPECT_TRUE(peer::cvar_relation_from_word(line.substr(4, line.rfind(' ') - 4), back)) << line;
        EXPECT_EQ(back, r) << line;
    }
    peer::CvarRelation untouched = peer::CvarRelation::exclude;
    for (const char* word : {"", "IN", "inside", "in "}) EXPECT_FALSE(peer::cvar_relation_from_word(word, untouched));
    EXPECT_EQ(untouched, peer::CvarRelation::exclude);
}

}  // namespace
}  // namespace kx::test
