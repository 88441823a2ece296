#include "util/real_text.h"

#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
}  // namespace kx
