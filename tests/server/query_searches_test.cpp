// The search answers: key bindings ('A') and cvar name lists ('Q').
#include <gtest/gtest.h>

#include "server/keyed_fixture.h"
#include "server/queries.h"
#include "server/send_queue.h"

namespace kx::test {
namespace {

class SearchAnswerTest : public KeyedTest {
protected:
    // Both helpers send one query and parse its single answer; an empty optional means the text
    // was not a list at all, which differs from a list with count 0.
    std::optional<peer::BindingList> bindings(const std::string& text) {
        return peer::parse_binding_list(only(ask(peer::binding_search_query(text))));
    }
    std::optional<peer::NameList> names(const peer::Bytes& query) { return peer::parse_name_list(only(ask(query))); }
};

TEST_F(SearchAnswerTest, OneBindingMatch) {
    host.bindings = {{32, "+jump"}, {70, "+attack"}, {120, "say hi"}};
    host.key_names = {{32, "SPACE"}, {70, "MOUSE1"}, {120, "x"}};
    const peer::Bytes got = only(ask(peer::binding_search_query("attack")));
    EXPECT_EQ(std::string(got.begin(), got.end()), std::string("A[MOUSE1 = +attack] [1 key binding match found]") + '\0');

    // "+" is in two of the three bindings. The fake host keeps them in a map, so they come in
    // rising key number: 32, then 70.
    const auto all = bindings("+");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->count, 2);
    EXPECT_EQ(all->bindings, (std::vector<std::pair<std::string, std::string>>{{"SPACE", "+jump"}, {"MOUSE1", "+attack"}}));
    const auto none = bindings("nothing");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->count, 0);
}

TEST_F(SearchAnswerTest, LongBindingListsAreCountedButCut) {
    for (int key = 0; key < 60; ++key) {
        host.bindings[key] = "exec " + std::string(20, 'c');
        host.key_names[key] = "K" + std::to_string(key);
    }
    // With the kind byte, all 60 entries would take 2031 bytes: ten of 33, such as "[K0 = exec
    // ...] ", and fifty of 34. About half of them fit below 1024.
    const peer::Bytes got = only(ask(peer::binding_search_query("exec")));
    EXPECT_LE(got.size(), size_t(shared::kMaxMessageLength));
    const auto list = peer::parse_binding_list(got);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count, 60);
    EXPECT_GT(list->bindings.size(), 20u);
    EXPECT_LT(list->bindings.size(), 60u);
    // Entries stay below 1024 bytes with the kind byte.
    const std::string text(got.begin(), got.end());
    // The last "] [" lies between the final entry and the count, so adding 2 gives the index of
    // the count's bracket, which equals the number of bytes before it.
    EXPECT_LT(text.rfind("] [") + 2, 1024u);
}

TEST_F(SearchAnswerTest, HostReturningAnEarlierBindingEndsTheSearch) {
    // A lambda without captures is needed to become a plain function pointer, and it can still
    // reach a static variable.
    static kx_word(KX_CDECL * usual)(int, char*) = nullptr;
    usual = host.rec().host_service;
    host.rec().host_service = [](int code, char* buffer) -> kx_word {
        if (code != KX_SVC_FIND_BINDING && code != KX_SVC_KEY_NAME && code != KX_SVC_KEY_BINDING) return usual(code, buffer);
        // Key 0 is reported as found whatever start was asked for, and the return is 0 each time,
        // so no failure code tells the search to stop.
        std::snprintf(buffer, 256, "%s", code == KX_SVC_FIND_BINDING ? "0" : "k");
        return 0;
    };
    const auto list = bindings("x");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count, 1);  // index 0 once; asked from 1 on it answers 0 again
}

TEST_F(SearchAnswerTest, NameListsSkipProtectedCvarsAndCountTheRest) {
    host.cvar_flags = {{"name", 0x80}, {"my_pass", 0x80}, {"mine", 0x180}, {"arch", 0x81}, {"x_cdkey", 0}};
    host.changed = {{"rate", "25000"}, {"empty", ""}, {"cl_password", "x"}};
    const auto users = names(peer::user_cvars_query());
    ASSERT_TRUE(users);
    EXPECT_EQ(users->kind, peer::NameListKind::user_cvars);
    // "my_pass" has the same flags as "name", so its name alone keeps it out. "arch" differs from
    // "name" in the lowest bit and is left out as well.
    EXPECT_EQ(users->names, (std::vector<std::string>{"name", "mine"}));
    EXPECT_EQ(users->count, 2);

    const peer::Bytes changed = only(ask(peer::changed_cvars_query()));
    // "empty" has no value and "cl_password" is protected; neither is listed or counted.
    EXPECT_EQ(std::string(changed.begin(), changed.end()), std::string("Q\"rate\" [1 changed cvar found]") + '\0');

    // The test host answers a search with the name and the value.
    const auto search = names(peer::cvar_search_query("a"));
    ASSERT_TRUE(search);
    EXPECT_EQ(search->kind, peer::NameListKind::cvar_matches);
    EXPECT_EQ(search->names, (std::vector<std::string>{"name \"\"", "arch \"\""}));
    EXPECT_EQ(search->count, 2);
}

TEST_F(SearchAnswerTest, LongNameListsAreCountedButCut) {
    for (int i = 0; i < 100; ++i) host.changed.emplace_back("variable_" + std::to_string(i), "1");
    const peer::Bytes got = only(ask(peer::changed_cvars_query()));
    const auto list = peer::parse_name_list(got);
    ASSERT_TRUE(list);
    // All 100 names would take 1391 bytes: the kind byte, ten entries of 13 and ninety of 14.
    EXPECT_EQ(list->count, 100);
    EXPECT_LT(list->names.size(), 100u);
    EXPECT_LT(std::string(got.begin(), got.end()).rfind("\" [") + 2, 990u);
}

TEST_F(SearchAnswerTest, WithoutAHostServiceEveryCountIsZero) {
    // One cvar is there to be found, so a zero count comes from the absent service and not from an
    // empty host.
    host.cvar_flags = {{"name", 0x80}};
    host.rec().host_service = nullptr;
    for (const char* query : {"G", "H", "Fa", "Ea"}) {
        std::string text = query;
        answer_server_query(m(), host.record(), text.data(), int(text.size()));
    }
    // The answers wait in the send queue; a tick 100 ahead makes them due without moving the
    // platform's clock.
    drain_send_queue(m(), host.record(), platform.tick() + 100);
    const auto got = received();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(peer::parse_name_list(got[0])->count, 0);
    EXPECT_EQ(peer::parse_name_list(got[1])->count, 0);
    EXPECT_EQ(peer::parse_name_list(got[2])->count, 0);
    EXPECT_EQ(peer::parse_binding_list(got[3])->count, 0);
}

}  // namespace
}  // namespace kx::test
