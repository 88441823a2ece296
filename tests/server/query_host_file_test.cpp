// The host file entry ('U').
#include <gtest/gtest.h>

#include "server/keyed_fixture.h"

namespace kx::test {
namespace {

class HostFileTest : public KeyedTest {
protected:
    // The answer is an empty optional when the bytes do not parse, so each test asserts the
    // optional before reading its fields.
    std::optional<peer::HostFileAnswer> lookup(const std::string& name) {
        return peer::parse_host_file_answer(only(ask(peer::host_file_query(name))));
    }
};

TEST_F(HostFileTest, EntriesAreFoundByNameInAnyCase) {
    host.host_list = {"pak0.pk3 0123456789ABCDEF0123456789ABCDEF 1234", "qagame.dll " + std::string(40, 'F') + " -5",
                      "\\end", "late.pk3 AA 1"};
    // The query is in upper case and the list in lower case; the answer gives the list's spelling
    // back.
    auto found = lookup("PAK0.PK3");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->found);
    EXPECT_EQ(found->name, "pak0.pk3");
    EXPECT_EQ(found->digest, "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(found->number, 1234);

    found = lookup("qagame.dll");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->digest, std::string(32, 'F'));  // digests are cut to 32 characters
    EXPECT_EQ(found->number, -5);

    // The walk stops at an entry that begins with a backslash.
    const peer::Bytes missing = only(ask(peer::host_file_query("late.pk3")));
    // A miss is answered too: the asked name, then NOT_FOUND and a closing zero byte, all of which
    // count in the comparison.
    EXPECT_EQ(std::string(missing.begin(), missing.end()), std::string("BUlate.pk3 NOT_FOUND") + '\0');
}

TEST_F(HostFileTest, EmptyListAndLongNames) {
    // With no list set, the host answers every index with an empty text.
    auto missing = lookup("x.pk3");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->found);
    EXPECT_EQ(missing->name, "x.pk3");
    // The 600 characters asked for come back as 255.
    missing = lookup(std::string(600, 'n'));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->name, std::string(255, 'n'));
}

}  // namespace
}  // namespace kx::test
