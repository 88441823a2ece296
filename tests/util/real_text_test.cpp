#include "util/real_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kx {
namespace {

TEST(RealTextTest, PlainNumbersAndWhereReadingStops) {
    const std::pair<const char*, double> cases[] = {
        {"1", 1},         {"  -2.5", -2.5},   {"+3e2", 300},     {"1.0000005", 1.0000005}, {".5", 0.5},
        {"5.", 5},        {"1e", 1},          {"1e+", 1},        {"2E-3x", 0.002},         {"12abc", 12},
        {"", 0},          {"abc", 0},         {"-", 0},          {".", 0},                 {"inf", 0},
        {"nan", 0},       {"0x10", 0},        {"\t\n7", 7},      {"1 2", 1},               {"--1", 0},
    };
    for (const auto& [text, expected] : cases) EXPECT_DOUBLE_EQ(parse_real(text), expected) << text;
    EXPECT_EQ(parse_real(nullptr), 0.0);
    EXPECT_EQ(parse_real("1e999"), HUGE_VAL);
    EXPECT_EQ(parse_real("-1e999"), -HUGE_VAL);
    EXPECT_EQ(parse_real("1e-999"), 0.0);
    EXPECT_EQ(parse_real(("1" + std::string(400, '0')).c_str()), HUGE_VAL);
}

// The stream conversion that builds without from_chars for double (the
// shipping Linux build's C++ library) must give the same double, to the
// last bit, where both exist, and report magnitudes out of range alike.
TEST(RealTextTest, StreamConversionMatchesFromChars) {
    const char* in_range[] = {
        "0", "1", "0.1", "1.0000005", "5.", ".5", "3e2", "2E-3", "123456789012345678901234567890",
        "9007199254740993",           // halfway between two doubles: rounds to even
        "2.2250738585072011e-308",    // just below the smallest normal double
        "4.9406564584124654e-324",    // the smallest subnormal
        "1.7976931348623157e308",     // the largest double
        "0.30000000000000004",
    };
    for (const char* text : in_range) {
        double through_stream = -1.0;
        EXPECT_TRUE(detail::decimal_through_stream(text, text + std::strlen(text), through_stream)) << text;
#if defined(__cpp_lib_to_chars)
        double expected = -1.0;
        std::from_chars(text, text + std::strlen(text), expected);
        EXPECT_EQ(through_stream, expected) << text;
#else
        EXPECT_EQ(through_stream, std::strtod(text, nullptr)) << text;
#endif
    }
    const std::string too_large[] = {"1e309", "1" + std::string(400, '0'), "1.8e308"};
    for (const std::string& text : too_large) {
        double value = 0.0;
        EXPECT_FALSE(detail::decimal_through_stream(text.data(), text.data() + text.size(), value)) << text;
    }
    // Too small a magnitude is 0, as parse_real makes it either way.
    double tiny = -1.0;
    (void)detail::decimal_through_stream("1e-400", "1e-400" + 6, tiny);
    EXPECT_EQ(tiny, 0.0);
    // Only the range given is read.
    const char text[] = "12.5e1junk";
    double value = 0.0;
    EXPECT_TRUE(detail::decimal_through_stream(text, text + 4, value));
    EXPECT_EQ(value, 12.5);
}

}  // namespace
}  // namespace kx
