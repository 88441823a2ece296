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

// What Windows takes for a device, in any folder, is refused on every
// platform alike; names that only look like one are plain.
TEST(PlainFileName, DeviceNamesOfWindowsAreRefused) {
    for (const char* device : {"con", "CON", "prn", "aux", "NUL", "nul.htm", "con.htm", "com1.htm", "COM1.kxns.dat",
                               "lpt1.x.htm", "LPT9", "com0", "lpt0.cfg", "CONIN$", "conout$.txt", "nul .txt",
                               "nul.", "aux  .cfg", "com\xB9.cfg", "LPT\xB2", "COM\xB3", "com\xC2\xB9.cfg"}) {
        EXPECT_TRUE(is_device_name(device)) << device;
        EXPECT_FALSE(is_plain_file_name(device)) << device;
    }
    for (const char* plain : {"console.cfg", "nully", "com10", "com", "comx.cfg", "lpt", "com1x.htm", "conin",
                              "conout$x", " nul", "_nul.htm", "auxiliary.dat", "com\xB4", "com\xC2\xB4"}) {
        EXPECT_FALSE(is_device_name(plain)) << plain;
        EXPECT_TRUE(is_plain_file_name(plain)) << plain;
    }
}

}  // namespace
}  // namespace kx::test
