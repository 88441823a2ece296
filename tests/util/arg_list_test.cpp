#include "util/arg_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx {
namespace {

std::vector<std::string> words_of(const ArgList& list) {
    std::vector<std::string> words;
    for (int i = 0; i < list.count(); ++i) words.emplace_back(list.word(i), list.length(i));
    return words;
}

using Words = std::vector<std::string>;

TEST(ArgList, SplitsWords) {
    struct Case {
        const char* text;
        Words words;
    };
    const Case cases[] = {
        {"", {}},
        {" \t\r\n ", {}},
        {"one", {"one"}},
        {"  a\tbb\r\nccc  ", {"a", "bb", "ccc"}},
        {"say \"hello there\" now", {"say", "hello there", "now"}},
        {"x \"unclosed to the end", {"x", "unclosed to the end"}},
        {"\"\"", {""}},
        {"a \"\" b", {"a", "", "b"}},
        {"a \"", {"a"}},
        {"\"", {}},
        {"\"ab\"cd", {"ab", "cd"}},     // no separator needed after a closing quote
        {"ab\"cd\" e", {"ab\"cd\"", "e"}},  // a quote inside a word is ordinary
        {"\"a\"\"b\"", {"a", "b"}},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        ArgList list(text.data(), false);
        EXPECT_EQ(words_of(list), c.words) << '[' << c.text << ']';
        EXPECT_EQ(text, c.text) << "non-terminating mode must not write";
    }
}

TEST(ArgList, NullTextGivesNoWords) {
    ArgList list(nullptr, true);
    EXPECT_EQ(list.count(), 0);
    EXPECT_STREQ(list.word(0), "");
}

TEST(ArgList, SlotsOutsideTheListReadAsEmpty) {
    char text[] = "a b";
    ArgList list(text, false);
    for (int i : {-1, 2, 99, 100, 1000}) {
        ASSERT_NE(list.word(i), nullptr) << i;
        EXPECT_STREQ(list.word(i), "") << i;
        EXPECT_EQ(list.length(i), 0) << i;
    }
}

TEST(ArgList, NonTerminatingWordReadsAsRestOfText) {
    char text[] = "kx_cmd first  \"second word\"";
    ArgList list(text, false);
    ASSERT_EQ(list.count(), 3);
    EXPECT_STREQ(list.word(1), "first  \"second word\"");
    EXPECT_STREQ(list.word(2), "second word\"");
    EXPECT_EQ(list.length(2), 11);
}

TEST(ArgList, TerminatingModeCutsWordsAndDestructorRestores) {
    const std::string original = " set \"a b\"\tc\"d\" ";
    std::string text = original;
    {
        ArgList list(text.data(), true);
        ASSERT_EQ(list.count(), 3);
        EXPECT_TRUE(list.terminating());
        EXPECT_STREQ(list.word(0), "set");
        EXPECT_STREQ(list.word(1), "a b");
        EXPECT_STREQ(list.word(2), "c\"d\"");
        EXPECT_EQ(list.length(2), 4);
        EXPECT_NE(text, original);
    }
    EXPECT_EQ(text, original);
}

TEST(ArgList, TerminatingModeRestoresEmptyQuotedWord) {
    const std::string original = "\"\"x";
    std::string text = original;
    {
        ArgList list(text.data(), true);
        ASSERT_EQ(list.count(), 2);
        EXPECT_STREQ(list.word(0), "");
        EXPECT_STREQ(list.word(1), "x");
    }
    EXPECT_EQ(text, original);
}

TEST(ArgList, TerminateAllCutsUpToLimitAndIsNotUndoneWithoutTerminatingMode) {
    std::string text = "a b c d";
    {
        ArgList list(text.data(), false);
        list.terminate_all(1);
        EXPECT_STREQ(list.word(0), "a");
        EXPECT_STREQ(list.word(1), "b");
        EXPECT_STREQ(list.word(2), "c d");
        list.terminate_all(999999999);
        EXPECT_STREQ(list.word(2), "c");
    }
    EXPECT_EQ(text, std::string("a\0b\0c\0d", 7));
}

TEST(ArgList, KeepsAtMostOneHundredWordsAndLeavesTheRestUntouched) {
    std::string original;
    for (int i = 0; i < 103; ++i) original += "w" + std::to_string(i) + " ";
    std::string text = original;
    {
        ArgList list(text.data(), true);
        ASSERT_EQ(list.count(), ArgList::kMaxWords);
        EXPECT_STREQ(list.word(99), "w99");
        EXPECT_STREQ(list.word(100), "");
        const size_t tail = original.find("w100");
        EXPECT_EQ(text.substr(tail), original.substr(tail));
    }
    EXPECT_EQ(text, original);
}

}  // namespace
}  // namespace kx
