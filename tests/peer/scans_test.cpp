// The server's readers of scan answers take whatever a client sends: each
// reads its own answer and gives nothing for anything else.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kestrix/shared_values.h"
#include "kxpeer/messages.h"
#include "kxpeer/scans.h"

namespace kx::test {
namespace {

using peer::Bytes;

Bytes answer(uint8_t kind, char selector, const std::string& text, bool nul = true) {
    Bytes b(2 + text.size());
    b[0] = kind;
    b[1] = uint8_t(selector);
    std::copy(text.begin(), text.end(), b.begin() + 2);
    if (nul) b.push_back(0);
    return b;
}
Bytes result(char selector, const std::string& text) { return answer(shared::kScanAnswerKind, selector, text); }

TEST(PeerScanAnswersTest, ReadersTakeTheirOwnAnswerOnly) {
    const std::string digest(32, 'A');
    const auto list = peer::parse_module_list(result(shared::kScanModuleList, "3 1 2\n10 " + digest + " /a b/c.so\n7 - */x.so"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->outside, 3);
    ASSERT_EQ(list->modules.size(), 2u);
    EXPECT_EQ(list->modules[0].path, "/a b/c.so");
    EXPECT_TRUE(list->modules[0].listed_by_loader);
    EXPECT_EQ(list->modules[1].digest, "-");
    EXPECT_FALSE(list->modules[1].listed_by_loader);

    const auto finding = peer::parse_scan_finding(answer(shared::kScanFindingKind, shared::kScanMemory, "3 pattern 7f00 /lib/x.so"));
    ASSERT_TRUE(finding);
    EXPECT_EQ(finding->selector, shared::kScanMemory);
    EXPECT_EQ(finding->detail, "7f00 /lib/x.so");
    const auto where = peer::parse_pattern_finding(*finding);
    ASSERT_TRUE(where);
    EXPECT_EQ(where->offset, 0x7f00u);
    EXPECT_EQ(where->module, "/lib/x.so");
    for (const char* detail : {"7f00", "zz /lib/x.so", " /lib/x.so", "7f00 "}) {
        peer::ScanFinding bad = *finding;
        bad.detail = detail;
        EXPECT_FALSE(peer::parse_pattern_finding(bad)) << detail;
    }

    // A digest answer names the module the request named, and a refusal is
    // one word whatever the range.
    auto digest_answer = peer::parse_memory_digest(result(shared::kScanMemoryDigest, "1f0 64 " + digest + " My Game.dll"));
    ASSERT_TRUE(digest_answer && digest_answer->digested);
    EXPECT_EQ(digest_answer->offset, 0x1f0u);
    EXPECT_EQ(digest_answer->module, "My Game.dll");
    digest_answer = peer::parse_memory_digest(result(shared::kScanMemoryDigest, "10 1 refused"));
    ASSERT_TRUE(digest_answer);
    EXPECT_FALSE(digest_answer->digested);
    EXPECT_TRUE(digest_answer->module.empty());
    EXPECT_FALSE(peer::parse_memory_digest(result(shared::kScanMemoryDigest, "10 16 unreadable")));
    EXPECT_EQ(peer::memory_digest_query(0x1f0, 64, "game.exe"), peer::server_query("m1f0 64 game.exe"));

    // 19: the differing modules, then those not compared; paths keep their blanks.
    const auto code = peer::parse_code_diff_result(
        result(shared::kScanCodeDiff, "5 1 2\n1a40 16 ~/My Game/game\n- textrel /usr/lib/old.so\n- large /opt/big.so"));
    ASSERT_TRUE(code);
    EXPECT_EQ(code->modules, 5);
    ASSERT_EQ(code->listed.size(), 1u);
    EXPECT_EQ(code->listed[0].offset, 0x1a40u);
    EXPECT_EQ(code->listed[0].bytes, 16u);
    EXPECT_EQ(code->listed[0].module, "~/My Game/game");
    ASSERT_EQ(code->not_compared.size(), 2u);
    EXPECT_EQ(code->not_compared[1].reason, "large");
    EXPECT_EQ(code->not_compared[1].module, "/opt/big.so");
    const auto code_finding =
        peer::parse_scan_finding(answer(shared::kScanFindingKind, shared::kScanCodeDiff, "0 code 1a40 16 /usr/bin/game"));
    ASSERT_TRUE(code_finding);
    const auto difference = peer::parse_code_finding(*code_finding);
    ASSERT_TRUE(difference);
    EXPECT_EQ(difference->offset, 0x1a40u);
    EXPECT_EQ(difference->bytes, 16u);
    EXPECT_EQ(difference->module, "/usr/bin/game");
    EXPECT_FALSE(peer::parse_code_finding(*finding)) << "a pattern finding";
    EXPECT_EQ(peer::code_diff_query(), peer::server_query(std::string(1, shared::kScanCodeDiff)));

    EXPECT_EQ(peer::parse_driver_result(result(shared::kScanDriver, shared::kScanDriverAnswer)), false);
    EXPECT_TRUE(peer::parse_scan_result(result(shared::kScanTracer, shared::kScanBusy))->busy);
    EXPECT_FALSE(peer::parse_tracer_result(result(shared::kScanTracer, shared::kScanBusy)));

    EXPECT_EQ(peer::interposed_query({"nanosleep", "dlsym"}), peer::server_query("\x17nanosleep dlsym"));
    const auto interposed = peer::parse_interposed_result(
        result(shared::kScanInterposed, "3 2\nnanosleep 4100 " + digest + " my hook.so/libc.so.6\ndlsym 9 - x.so/libc.so.6"));
    ASSERT_TRUE(interposed);
    EXPECT_EQ(interposed->named, 3);
    ASSERT_EQ(interposed->listed.size(), 2u);
    EXPECT_EQ(interposed->listed[0].module, "my hook.so");
    EXPECT_EQ(interposed->listed[0].provider, "libc.so.6");
    EXPECT_EQ(interposed->listed[0].size, 4100u);
    EXPECT_EQ(interposed->listed[1].digest, "-");
    EXPECT_TRUE(peer::parse_interposed_result(result(shared::kScanInterposed, shared::kScanRefused))->refused);
    EXPECT_TRUE(peer::parse_interposed_result(result(shared::kScanInterposed, shared::kScanUnknown))->unknown);
    EXPECT_EQ(peer::signature_line(peer::program_signature(5, "kx cheat", "abcdef0123456789abcdef0123456789")),
              "5 process digest ABCDEF0123456789ABCDEF0123456789 kx cheat");
}

TEST(PeerScanAnswersTest, MalformedAnswersGiveNothing) {
    const std::string digest(32, 'A');
    const struct {
        const char* what;
        Bytes message;
        bool (*read)(const Bytes&);
    } cases[] = {
        {"no NUL", answer(66, shared::kScanModules, "1 2", false),
         [](const Bytes& m) { return peer::parse_module_scan_result(m).has_value(); }},
        {"a NUL inside", answer(66, shared::kScanModules, std::string("1\0 2", 4)),
         [](const Bytes& m) { return peer::parse_module_scan_result(m).has_value(); }},
        {"another selector", result(shared::kScanMemory, "1 2"),
         [](const Bytes& m) { return peer::parse_module_scan_result(m).has_value(); }},
        {"a word too many", result(shared::kScanModules, "1 2 3"),
         [](const Bytes& m) { return peer::parse_module_scan_result(m).has_value(); }},
        {"fewer lines than counted", result(shared::kScanModuleList, "1 0 2\n10 " + digest + " /a.so"),
         [](const Bytes& m) { return peer::parse_module_list(m).has_value(); }},
        {"a line without a path", result(shared::kScanModuleList, "1 0 1\n10 " + digest),
         [](const Bytes& m) { return peer::parse_module_list(m).has_value(); }},
        {"not a digest", result(shared::kScanSignatureSummary, "1 1 0 0 XYZ"),
         [](const Bytes& m) { return peer::parse_signature_summary(m).has_value(); }},
        {"a short digest", result(shared::kScanDriveDigest, "ABC"),
         [](const Bytes& m) { return peer::parse_drive_fingerprint(m).has_value(); }},
        {"an offset that is no number", result(shared::kScanMemoryDigest, "zz 16 " + digest),
         [](const Bytes& m) { return peer::parse_memory_digest(m).has_value(); }},
        {"more flag of 2", result(shared::kScanFolder, "0 2"),
         [](const Bytes& m) { return peer::parse_folder_listing(m).has_value(); }},
        {"names not counted", result(shared::kScanFolder, "1 0"),
         [](const Bytes& m) { return peer::parse_folder_listing(m).has_value(); }},
        {"a finding without its kind", answer(86, shared::kScanModules, "12"),
         [](const Bytes& m) { return peer::parse_scan_finding(m).has_value(); }},
        {"a NUL selector and no text", Bytes{86, 0},
         [](const Bytes& m) { return peer::parse_scan_finding(m).has_value(); }},
        {"a negative signature id", answer(86, shared::kScanModules, "-1 name x"),
         [](const Bytes& m) { return peer::parse_scan_finding(m).has_value(); }},
        {"a reason without its line", answer(66, shared::kScanSignatureAnswer, "1 1 name"),
         [](const Bytes& m) { return peer::parse_signature_answer(m).has_value(); }},
        {"a selector that is no scan", result('Q', "1"),
         [](const Bytes& m) { return peer::parse_scan_result(m).has_value(); }},
        {"a number too large", result(shared::kScanModules, "99999999999999999999 1"),
         [](const Bytes& m) { return peer::parse_module_scan_result(m).has_value(); }},
        {"more interposed than named", result(shared::kScanInterposed, "1 2"),
         [](const Bytes& m) { return peer::parse_interposed_result(m).has_value(); }},
        {"more lines than interposed", result(shared::kScanInterposed, "2 0\nf 1 - a.so/b.so"),
         [](const Bytes& m) { return peer::parse_interposed_result(m).has_value(); }},
        {"no provider", result(shared::kScanInterposed, "2 1\nf 1 - a.so"),
         [](const Bytes& m) { return peer::parse_interposed_result(m).has_value(); }},
        {"two separators", result(shared::kScanInterposed, "2 1\nf 1 - a.so/b/c.so"),
         [](const Bytes& m) { return peer::parse_interposed_result(m).has_value(); }},
        {"a function that is no identifier", result(shared::kScanInterposed, "2 1\nf-g 1 - a.so/b.so"),
         [](const Bytes& m) { return peer::parse_interposed_result(m).has_value(); }},
        {"a program finding without its digest", answer(86, shared::kScanProcesses, "4 program kworker"),
         [](const Bytes& m) { return peer::parse_program_finding(*peer::parse_scan_finding(m)).has_value(); }},
        {"more differing than modules", result(shared::kScanCodeDiff, "1 1 1"),
         [](const Bytes& m) { return peer::parse_code_diff_result(m).has_value(); }},
        {"more lines than differing", result(shared::kScanCodeDiff, "2 0 0\n10 1 /a.so"),
         [](const Bytes& m) { return peer::parse_code_diff_result(m).has_value(); }},
        {"a reason not known", result(shared::kScanCodeDiff, "1 0 1\n- odd /a.so"),
         [](const Bytes& m) { return peer::parse_code_diff_result(m).has_value(); }},
        {"a difference after the modules not compared", result(shared::kScanCodeDiff, "2 1 1\n- large /a.so\n10 1 /b.so"),
         [](const Bytes& m) { return peer::parse_code_diff_result(m).has_value(); }},
        {"a difference of no bytes", result(shared::kScanCodeDiff, "1 1 0\n10 0 /a.so"),
         [](const Bytes& m) { return peer::parse_code_diff_result(m).has_value(); }},
        {"a difference without its module", result(shared::kScanCodeDiff, "1 1 0\n10 4"),
         [](const Bytes& m) { return peer::parse_code_diff_result(m).has_value(); }},
    };
    for (const auto& c : cases) EXPECT_FALSE(c.read(c.message)) << c.what;
}

TEST(PeerScanAnswersTest, SignatureMessagesStayWithinTheMessageSize) {
    std::vector<peer::ScanSignature> many;
    for (int id = 1; id <= shared::kMaxSignatures; ++id) {
        many.push_back(peer::pattern_signature(id, Bytes(shared::kMaxPatternBytes, 0x4B), Bytes(shared::kMaxPatternBytes, 0xFF),
                                               "module" + std::to_string(id) + ".dll"));
    }
    const auto messages = peer::signature_messages(many, true);
    EXPECT_GT(messages.size(), 1u);
    size_t lines = 0;
    for (const Bytes& m : messages) {
        EXPECT_LE(m.size(), size_t(shared::kMaxMessageLength));
        EXPECT_EQ(m.back(), 0);
        for (uint8_t b : m) lines += b == '\n';
    }
    EXPECT_EQ(lines, many.size() + 1) << "every record once, behind the clear";
    EXPECT_FALSE(peer::pattern_signature_from_text(1, "4B 5"));
    EXPECT_FALSE(peer::pattern_signature_from_text(1, "4B GG"));
}

}  // namespace
}  // namespace kx::test
