// The 'S' records: what is taken, what is refused and why, and the summary
// digest that the server computes from what it sent.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kxpeer/scans.h"
#include "protection/pattern_search.h"
#include "protection/signatures.h"

namespace kx::test {
namespace {

SignatureUpdate take(SignatureList& list, const std::string& text) {
    return list.apply(text.data(), int(text.size()));
}

TEST(SignatureRecordsTest, EachKindIsTakenAndAnIdReplacesItsRecord) {
    SignatureList list;
    const auto update = take(list,
                              "3 pattern 4B58434845415421 FFFFFF00FFFFFFFF kxcheat.so\n"
                              "1 digest 0123456789abcdef0123456789ABCDEF\r\n"
                              "2 name Cheat Engine.exe\n"
                              "4 pattern 4B58434845415421 FFFFFFFFFFFFFFFF -");  // the last line needs no break
    EXPECT_EQ(update.held, 4);
    EXPECT_EQ(update.refused, 0);
    ASSERT_EQ(list.items().size(), 4u);
    EXPECT_EQ(list.items()[0].id, 1);  // kept in id order
    EXPECT_EQ(list.items()[0].digest[15], 0xEF);
    EXPECT_STREQ(list.items()[1].name, "Cheat Engine.exe");
    const Signature& pattern = list.items()[2];
    EXPECT_EQ(pattern.length, 8);
    EXPECT_EQ(pattern.pattern[3], 0);  // masked bits are not kept
    EXPECT_STREQ(pattern.name, "kxcheat.so");
    EXPECT_STREQ(list.items()[3].name, "") << "\"-\" names no module";
    EXPECT_EQ(list.longest_pattern(), 8);

    take(list, "2 name other.exe\n");
    EXPECT_EQ(list.items().size(), 4u);
    EXPECT_STREQ(list.items()[1].name, "other.exe");
    take(list, "clear\n5 name x\n");
    ASSERT_EQ(list.items().size(), 1u);
    EXPECT_EQ(list.items()[0].id, 5);
}

TEST(SignatureRecordsTest, MalformedRecordsAreRefusedByLineWithTheirReason) {
    const struct {
        const char* record;
        const char* reason;
    } cases[] = {
        {"0 name x", "id"},
        {"-1 name x", "id"},
        {"12a name x", "id"},
        {"1234567890 name x", "id"},
        {"1 size 12", "kind"},
        {"1", "kind"},
        {"1 digest 0123", "digest"},
        {"1 digest 0123456789ABCDEF0123456789ABCDEG", "digest"},
        {"1 digest 0123456789ABCDEF0123456789ABCDEF extra", "extra"},
        {"1 name ", "name"},
        {"1 name ../x", "name"},
        {"1 name a\\b", "name"},
        {"1 process a/b", "name"},
        {"1 name 0123456789012345678901234567890123456789012345678901234567890123", "name"},
        {"1 pattern 4B5 FFF", "pattern"},
        {"1 pattern 4B58434845 FFFFFFFF", "mask"},             // mask shorter
        {"1 pattern 4B58434845 FFFF00FF00", "mask"},           // three whole bytes only
        {"1 pattern zz58434845 FFFFFFFFFF", "pattern"},
        {"1 pattern 4B58434845 FFFFFFFFFF a/b", "module"},
    };
    for (const auto& c : cases) {
        SignatureList list;
        const auto update = take(list, std::string("9 name kept\n") + c.record + "\n");
        EXPECT_EQ(update.held, 1) << c.record;
        EXPECT_EQ(update.refused, 1) << c.record;
        EXPECT_EQ(std::string(update.reasons), std::string(" 2:") + c.reason) << c.record;
    }
    // A pattern longer than the cap.
    SignatureList list;
    const std::string long_pattern(2 * shared::kMaxPatternBytes + 2, 'A');
    EXPECT_EQ(take(list, "1 pattern " + long_pattern + " " + long_pattern).refused, 1);
}

TEST(SignatureRecordsTest, TheListStopsAtItsCapButReplacementsStillWork) {
    SignatureList list;
    std::string text;
    for (int id = 1; id <= shared::kMaxSignatures + 2; ++id) text += std::to_string(id) + " name n" + std::to_string(id) + "\n";
    const auto update = take(list, text);
    EXPECT_EQ(update.held, shared::kMaxSignatures);
    EXPECT_EQ(update.refused, 2);
    EXPECT_NE(std::string(update.reasons).find(":full"), std::string::npos);
    EXPECT_EQ(take(list, "1 name replaced\n").refused, 0);
    EXPECT_STREQ(list.items()[0].name, "replaced");
}

TEST(SignatureRecordsTest, SummaryDigestIsWhatThePeerComputesFromWhatItSent) {
    using peer::ScanSignature;
    std::vector<ScanSignature> sent = {
        peer::name_signature(7, "kxcheat.so"),
        peer::digest_signature(2, "00112233445566778899aabbccddeeff"),
        *peer::pattern_signature_from_text(3, "4B 58 ?? 48 45 41 54", "kxcheat.so"),
        *peer::pattern_signature_from_text(4, "4B58484541543F"),
        peer::name_signature(7, "replaced.so"),
        peer::process_signature(9, "CheatEngine.exe"),
        peer::program_signature(11, "cheat engine", "00112233445566778899aabbccddeeff"),
    };
    SignatureList list;
    for (const peer::Bytes& message : peer::signature_messages(sent, true)) {
        ASSERT_EQ(message[0], 'S');
        EXPECT_EQ(list.apply(reinterpret_cast<const char*>(message.data() + 1), int(message.size() - 1)).refused, 0);
    }
    char digest[33];
    list.summary_digest(digest);
    EXPECT_EQ(std::string(digest), peer::signature_list_digest(sent));
    EXPECT_EQ(list.items().size(), 6u);
    EXPECT_EQ(list.items()[4].kind, SignatureKind::process);
    EXPECT_FALSE(list.items()[4].has_digest);
    EXPECT_TRUE(list.items()[5].has_digest);
    EXPECT_EQ(list.items()[5].digest[15], 0xFF);
    EXPECT_STREQ(list.items()[5].name, "cheat engine") << "the label, blanks and all";
}

// A process record carries a digest only in the exact form; anything else
// after "process" stays a name, as a module without the form reads it too.
TEST(SignatureRecordsTest, AProcessRecordCarriesADigestOnlyInItsExactForm) {
    const struct {
        const char* record;
        bool digest;
        const char* name;
    } cases[] = {
        {"1 process digest 0123456789abcdef0123456789ABCDEF kworker", true, "kworker"},
        {"1 process digest 0123456789ABCDEF0123456789ABCDEF  two words ", true, "two words"},
        {"1 process digest 0123456789ABCDEF0123456789ABCDE kworker", false, "digest 0123456789ABCDEF0123456789ABCDE kworker"},
        {"1 process digest kworker", false, "digest kworker"},
        {"1 process digest", false, "digest"},
        {"1 name digest 0123456789ABCDEF0123456789ABCDEF x", false, "digest 0123456789ABCDEF0123456789ABCDEF x"},
    };
    for (const auto& c : cases) {
        SignatureList list;
        ASSERT_EQ(take(list, std::string(c.record) + "\n").refused, 0) << c.record;
        EXPECT_EQ(list.items()[0].has_digest, c.digest) << c.record;
        EXPECT_STREQ(list.items()[0].name, c.name) << c.record;
    }
    SignatureList list;
    EXPECT_EQ(std::string(take(list, "1 process digest 0123456789ABCDEF0123456789ABCDEF\n").reasons), " 1:name")
        << "a digest needs its label";
}

// A digest record asks about one program whatever its label, and shares
// the bound on the server's questions with the name records.
TEST(SignatureRecordsTest, ADigestRecordAsksOneQuestionWhateverItsLabel) {
    SignatureList list;
    auto record = [](int id, int program, const char* label) {
        char hex[33];
        std::snprintf(hex, sizeof hex, "%032X", program);
        return std::to_string(id) + " process digest " + hex + " " + label + "\n";
    };
    std::string text;
    for (int i = 0; i < shared::kMaxProcessNamesPerServer; ++i) text += record(i + 1, i, "same label");
    EXPECT_EQ(take(list, text).held, shared::kMaxProcessNamesPerServer);
    EXPECT_EQ(std::string(take(list, record(40, 99, "same label")).reasons), " 1:bound");
    EXPECT_EQ(take(list, record(41, 3, "a new label")).refused, 0) << "a program asked about already";
    EXPECT_EQ(std::string(take(list, "42 process kworker\n").reasons), " 1:bound");
}

TEST(PatternSearchTest, FindsMaskedPatternsOnlyWhereTheyStartBeforeTheLimit) {
    SignatureList list;
    take(list, "1 pattern 4B58004845 FFFF00FFFF\n");
    const Signature& s = list.items()[0];
    const uint8_t data[] = {0x4B, 0x58, 0x4B, 0x58, 0x99, 0x48, 0x45, 0x4B, 0x58, 0x01, 0x48, 0x45, 0x4B, 0x58, 0x02, 0x48};
    EXPECT_EQ(find_pattern(data, sizeof data, 0, sizeof data, s), 2u);
    EXPECT_EQ(find_pattern(data, sizeof data, 3, sizeof data, s), 7u);
    EXPECT_EQ(find_pattern(data, sizeof data, 8, sizeof data, s), kNoMatch) << "the last one runs off the end";
    EXPECT_EQ(find_pattern(data, sizeof data, 0, 2, s), kNoMatch) << "starts at the limit";
    EXPECT_EQ(find_pattern(data, 4, 0, 4, s), kNoMatch);
}

// A hostile pattern (a common first byte, then masked bytes) costs its
// compares wherever the first byte is: the search stops when the work given
// is spent, a compare past it at most, and goes on where it stopped.
TEST(PatternSearchTest, BoundedWorkStopsInsideTheRangeAndResumesToTheSameMatches) {
    SignatureList list;
    take(list, "1 pattern 00" + std::string(50 * 2, '0') + "0000000001 FF" + std::string(50 * 2, '0') + "FFFFFFFFFF\n");
    const Signature& s = list.items()[0];
    ASSERT_EQ(s.length, 56);
    std::vector<uint8_t> data(8192, 0);
    for (size_t at : {100u, 4000u}) data[at + 55] = 1;
    for (int64_t allowance : {int64_t(1), int64_t(57), int64_t(1000), int64_t(1) << 40}) {
        std::vector<size_t> found;
        size_t at = 0;
        int calls = 0;
        while (at < data.size()) {
            int64_t work = allowance;
            const size_t match = find_pattern(data.data(), data.size(), at, data.size(), s, work);
            EXPECT_GE(work, -(s.length + 1)) << allowance;
            if (match != kNoMatch) found.push_back(match);
            ++calls;
        }
        EXPECT_EQ(found, (std::vector<size_t>{100, 4000})) << allowance;
        if (allowance == 1000) {
            EXPECT_GT(calls, 8192 * 56 / 1000 / 2) << "every position of zeros costs its compares";
        }
        if (allowance == int64_t(1) << 40) {
            EXPECT_EQ(calls, 3);
        }
    }
}

}  // namespace
}  // namespace kx::test
