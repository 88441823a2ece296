#include "util/file_name.h"

#include <gtest/gtest.h>

namespace kx::test {
namespace {

TEST(PlainFileName, OnlyNamesWithoutAWayOut) {
    for (const char* good : {"kxcl.cfg", "my.cfg", "a", "name with blanks.cfg", ".hidden"}) {
        EXPECT_TRUE(is_plain_file_name(good)) << good;
    }
    for (const char* bad : {"", "..", "..\\x", "a\\b", "a/b", "C:x", "x:", "a..b"}) {
        EXPECT_FALSE(is_plain_file_name(bad)) << bad;
    }
    EXPECT_FALSE(is_plain_file_name(nullptr));
}

}  // namespace
}  // namespace kx::test
