/*
 * Runs the text helpers against their edge cases: sizes one byte short, missing terminators, null
 * pointers, overflowing numbers and mixed case. Several tests write through GuardedBuffer, whose
 * filler shows whether a helper went past the size it was given. Table tests run each row through
 * one loop and print the failing input, so a new case is one more row.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kx {
namespace {

// Guard bytes behind the usable part catch any write past the given size.
struct GuardedBuffer {
    static constexpr size_t kGuard = 8;
    char bytes[64 + kGuard];
    explicit GuardedBuffer(char fill = 'Z') { std::memset(bytes, fill, sizeof bytes); }
    // Checks the kGuard bytes from size on, so size may be at most 64: for 16 it looks at bytes 16
    // to 23.
    bool guard_intact(size_t size) const {
        for (size_t i = size; i < size + kGuard; ++i)
            if (bytes[i] != 'Z') return false;
        return true;
    }
};

TEST(FormatBounded, FitsAndReturnsLength) {
    GuardedBuffer b;
    EXPECT_EQ(format_bounded(b.bytes, 16, "%s=%d", "ab", 42), 5);
    EXPECT_STREQ(b.bytes, "ab=42");
    EXPECT_TRUE(b.guard_intact(16));
}

TEST(FormatBounded, CutsAtSizeMinusOneAndTerminates) {
    struct Case {
        size_t size;
        const char* expected;
        int result;
    };
    // "abcdef" is 6 characters: it needs 7 bytes.
    for (const Case& c : {Case{7, "abcdef", 6}, Case{6, "abcde", -1}, Case{2, "a", -1}, Case{1, "", -1}}) {
        GuardedBuffer b;
        EXPECT_EQ(format_bounded(b.bytes, c.size, "%s", "abcdef"), c.result) << c.size;
        EXPECT_STREQ(b.bytes, c.expected) << c.size;
        EXPECT_TRUE(b.guard_intact(c.size)) << c.size;
    }
}

TEST(FormatBounded, ZeroSizeWritesNothing) {
    GuardedBuffer b;
    EXPECT_LT(format_bounded(b.bytes, 0, "x"), 0);
    EXPECT_EQ(b.bytes[0], 'Z');
}

TEST(AppendBounded, AppendsBehindExistingText) {
    GuardedBuffer b;
    std::strcpy(b.bytes, "ab");
    // The result counts just the added characters, 3 here, not the new total of 5.
    EXPECT_EQ(append_bounded(b.bytes, 8, "%d", 123), 3);
    EXPECT_STREQ(b.bytes, "ab123");
    // Five of the 8 bytes are used and one is kept for the terminator, so two of the three
    // characters fit and the cut is reported as negative.
    EXPECT_LT(append_bounded(b.bytes, 8, "xyz"), 0);
    EXPECT_STREQ(b.bytes, "ab123xy");
    EXPECT_TRUE(b.guard_intact(8));
}

TEST(AppendBounded, FullBufferIsLeftAloneAndItsLengthReturned) {
    GuardedBuffer b;
    std::strcpy(b.bytes, "abcde");
    // A buffer that is already full is not reported as a cut: the result is the existing length,
    // not a negative number.
    EXPECT_EQ(append_bounded(b.bytes, 6, "x"), 5);
    EXPECT_STREQ(b.bytes, "abcde");
    EXPECT_TRUE(b.guard_intact(6));
}

TEST(AppendBounded, UnterminatedBufferIsTerminatedNotOverrun) {
    GuardedBuffer b('q');
    // Bytes 0 to 5 stay 'q' with no terminator among them, so the helper must stop looking at size
    // 6 and put the terminator in byte 5. The guard needs its 'Z' back because the constructor
    // filled it with 'q' too.
    std::memset(b.bytes + 6, 'Z', GuardedBuffer::kGuard);
    EXPECT_EQ(append_bounded(b.bytes, 6, "x"), 5);
    EXPECT_STREQ(b.bytes, "qqqqq");
    EXPECT_TRUE(b.guard_intact(6));
}

TEST(CopyBounded, CopiesCutsAndPads) {
    GuardedBuffer b;
    // The count leaves out the terminator: a count of 3 writes 4 bytes, which is why the guard is
    // checked from 4.
    copy_bounded(b.bytes, "abcdef", 3);
    EXPECT_STREQ(b.bytes, "abc");
    EXPECT_TRUE(b.guard_intact(4));

    GuardedBuffer p;
    copy_bounded(p.bytes, "ab", 5);
    EXPECT_EQ(std::memcmp(p.bytes, "ab\0\0\0\0", 6), 0);
    EXPECT_TRUE(p.guard_intact(6));

    GuardedBuffer n;
    copy_bounded(n.bytes, nullptr, 2);
    EXPECT_EQ(std::memcmp(n.bytes, "\0\0\0", 3), 0);
}

TEST(ParseDecimal, Cases) {
    struct Case {
        const char* text;
        int32_t value;
    };
    // Hyphens are skipped without negating, so "1-2" is 12. Other non-digits end the number, and a
    // leading space therefore gives 0. 4294967297 is 2^32 + 1 and comes out as 1.
    for (const Case& c : {Case{"123", 123}, Case{"-5", 5}, Case{"1-2", 12}, Case{"--7-", 7},
                          Case{"42abc", 42}, Case{"4 2", 4}, Case{" 1", 0}, Case{"", 0},
                          Case{"x9", 0}, Case{nullptr, 0},
                          // Overflow wraps modulo 2^32.
                          Case{"4294967297", 1}, Case{"2147483648", INT32_MIN}}) {
        EXPECT_EQ(parse_decimal(c.text), c.value) << (c.text ? c.text : "(null)");
    }
}

TEST(ParseHex, Cases) {
    struct Case {
        const char* text;
        int limit;
        uint32_t value;
    };
    // A limit of 0 or below means no limit. Nine digits overflow 32 bits and the lowest eight
    // stay, so "123456789" loses its leading 1.
    for (const Case& c : {Case{"1aZ", 0, 26}, Case{"123", 2, 0x12}, Case{"123", -1, 0x123},
                          Case{"AbCdEf", 0, 0xABCDEF}, Case{"ff", 1, 0xF}, Case{"12", 5, 0x12},
                          Case{"g1", 0, 0}, Case{"", 0, 0}, Case{nullptr, 0, 0},
                          Case{"123456789", 0, 0x23456789}}) {
        EXPECT_EQ(parse_hex(c.text, c.limit), c.value) << (c.text ? c.text : "(null)") << " " << c.limit;
    }
}

TEST(ParseHex, LimitStopsBeforeReadingFurther) {
    // Exactly two digits, no terminator: a reader honouring the limit stays inside.
    const char digits[2] = {'a', 'b'};
    EXPECT_EQ(parse_hex(digits, 2), 0xABu);
}

TEST(TrimChars, Cases) {
    struct Case {
        const char* text;
        const char* set;
        const char* expected;
    };
    for (const Case& c : {Case{"  \"x\"  ", " \t\"", "x"}, Case{"\t a b \t", " \t", "a b"},
                          Case{" \t \t", " \t", ""}, Case{"", " \t", ""}, Case{"abc", " \t", "abc"},
                          Case{"\"a \"b\" \"", " \t\"", "a \"b"}, Case{" a ", "", " a "}}) {
        char text[32];
        // Trimming happens in place, so the literal is copied to a writable array; a case must fit
        // 32 bytes with its terminator.
        std::strcpy(text, c.text);
        char* result = trim_chars(text, c.set);
        EXPECT_EQ(result, text);
        EXPECT_STREQ(result, c.expected) << '[' << c.text << ']';
    }
}

TEST(TrimChars, NullTextGivesEmptyText) {
    const char* result = trim_chars(nullptr, " ");
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result, "");
}

TEST(FindText, ExactIsCaseSensitive) {
    const char* text = "abcABCabc";
    EXPECT_EQ(find_text(text, "ABC", true), text + 3);
    EXPECT_EQ(find_text(text, "aBc", true), nullptr);
}

TEST(FindText, InexactIgnoresCaseAndReturnsEarliest) {
    const char* text = "my_PassWord pass";
    EXPECT_EQ(find_text(text, "pass", false), text + 3);
    EXPECT_EQ(find_text(text, "CDKEY", false), nullptr);
    // A pattern running past the end of the text must not match or over-read.
    EXPECT_EQ(find_text(text, "passes", false), nullptr);
}

TEST(FindText, EmptyOrNullPatternGivesText) {
    const char* text = "abc";
    EXPECT_EQ(find_text(text, "", false), text);
    EXPECT_EQ(find_text(text, nullptr, true), text);
    // The cast picks the overload for const text; a bare nullptr would fit the mutable one equally
    // well.
    EXPECT_EQ(find_text(static_cast<const char*>(nullptr), "a", false), nullptr);
}

TEST(FindText, MutableOverloadPointsIntoSameText) {
    char text[] = "xxYy";
    char* hit = find_text(text, "yy", false);
    ASSERT_EQ(hit, text + 2);
    *hit = 'z';
    EXPECT_STREQ(text, "xxzy");
}

TEST(FormatReal, DropsTrailingZerosAndPoint) {
    struct Case {
        double value;
        int decimals;
        const char* expected;
    };
    // Rounding comes before stripping: 1.0000004 becomes 1.000000 and then "1". Zeros before the
    // point stay, so 1200 with 2 decimals does not shrink to "12".
    for (const Case& c : {Case{100.0, 6, "100"}, Case{0.25, 6, "0.25"}, Case{0.5, 6, "0.5"},
                          Case{2.0, 6, "2"}, Case{0.0, 6, "0"}, Case{-1.5, 6, "-1.5"},
                          Case{10.0, 0, "10"}, Case{1200.0, 2, "1200"}, Case{1.0000004, 6, "1"},
                          Case{0.1234567, 6, "0.123457"}}) {
        char buffer[50];
        EXPECT_EQ(format_real(c.value, buffer, sizeof buffer, c.decimals), buffer);
        EXPECT_STREQ(buffer, c.expected) << c.value << " " << c.decimals;
    }
}

TEST(FormatReal, HugeValueIsCutNotOverrun) {
    GuardedBuffer b;
    format_real(1e300, b.bytes, 50, 6);
    EXPECT_EQ(std::strlen(b.bytes), 49u);
    EXPECT_TRUE(b.guard_intact(50));
}

TEST(IgnoreCase, EqualsAndStartsWith) {
    EXPECT_TRUE(equals_ignore_case("Kx_Name", "kX_nAME"));
    EXPECT_FALSE(equals_ignore_case("abc", "abcd"));
    EXPECT_FALSE(equals_ignore_case("abcd", "abc"));
    EXPECT_TRUE(equals_ignore_case(nullptr, ""));
    EXPECT_TRUE(starts_with_ignore_case("Report.HTM", "report"));
    EXPECT_FALSE(starts_with_ignore_case("rep", "report"));
    EXPECT_TRUE(starts_with_ignore_case("abc", ""));
}

}  // namespace
}  // namespace kx
