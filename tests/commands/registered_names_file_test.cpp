// The registered-names file: headings, scrambling with the key, loading in
// rounds, the import file and the names the setting may give.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/command_fixture.h"
#include "commands/registered_name_state.h"
#include "commands/registered_names.h"
#include "util/digest.h"

namespace kx::test {
namespace {

const std::string kPlainHeading = std::string("KX_REGNAMES\r\n\x1A");

std::string md5_hex(const std::string& text) {
    DigestState state;
    return digest_hex(digest_of(state, text.data(), text.size(), 0));
}

std::string xor_with(std::string bytes, const std::string& key) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(bytes[i] ^ key[i % key.size()]);
    return bytes;
}

class RegisteredNamesFileTest : public CommandTest {
protected:
    std::vector<std::string> matches() {
        std::vector<std::string> got;
        for (int32_t i = 0; i < m().registered_names.names.count(); ++i) {
            got.emplace_back(static_cast<const RegisteredName*>(m().registered_names.names.at(i))->match);
        }
        return got;
    }
    const std::string path = "C:\\game\\kx\\regname.dat";
};

TEST_F(RegisteredNamesFileTest, OneCharacterKeyScramblesEveryByte) {
    run("kx_RegNamePw k");
    run("kx_RegNameFull Me secret");
    run("kx_RegNamePartial You other");
    const std::string plain = md5_hex("k") + "\r\n\"Me\" \"secret\" Full\r\n\"You\" \"other\" Partial\r\n";
    EXPECT_EQ(read_home("regname.dat"), xor_with(plain, "k"));

    run("kx_RegNameFn");
    EXPECT_EQ(matches(), (std::vector<std::string>{"Me", "You"}));
}

TEST_F(RegisteredNamesFileTest, KeyPositionsRunAcrossTheWholeFile) {
    run("kx_RegNamePw abc");
    run("kx_RegNameFull Me secret");
    const std::string plain = md5_hex("abc") + "\r\n\"Me\" \"secret\" Full\r\n";
    EXPECT_EQ(read_home("regname.dat"), xor_with(plain, "abc"));
}

TEST_F(RegisteredNamesFileTest, ChangingTheKeyRewritesTheFileAndTheOldKeyNoLongerReadsIt) {
    run("kx_RegNamePw first");
    run("kx_RegNameFull Me secret");
    run("kx_RegNamePw second");  // rewritten with the new key; the list stays
    EXPECT_EQ(matches(), std::vector<std::string>{"Me"});
    EXPECT_EQ(read_home("regname.dat"), xor_with(md5_hex("second") + "\r\n\"Me\" \"secret\" Full\r\n", "second"));

    m().settings.reg_name_password[0] = '\0';
    std::snprintf(m().settings.reg_name_password, sizeof m().settings.reg_name_password, "first");
    host.printed.clear();
    run("kx_RegNameFn");
    EXPECT_EQ(host.printed.back(), "Cannot load " + path + " - Invalid RegNamePw");
    EXPECT_TRUE(matches().empty());
}

TEST_F(RegisteredNamesFileTest, FileWithoutTheHeading) {
    write_home("regname.dat", "\"Me\" \"secret\" Full\r\n");
    run("kx_RegNameFn");
    EXPECT_EQ(host.printed.back(), "Cannot load " + path + " - Header Missing");
    EXPECT_TRUE(matches().empty());
    write_home("regname.dat", "KX_REGNAMES\r\n");  // the 0x1A is part of it
    run("kx_RegNameFn");
    EXPECT_EQ(host.printed.back(), "Cannot load " + path + " - Header Missing");
}

TEST_F(RegisteredNamesFileTest, FortyNamesLoadInTwoRounds) {
    std::string content = kPlainHeading;
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        // Name 34 opens the second round of 33 and has a blank in it.
        const std::string match = i == 33 ? "two words" : "name" + std::to_string(i);
        content += "\"" + match + "\" \"pw" + std::to_string(i) + "\" " + (i % 2 ? "Partial" : "Full") + "\r\n";
        expected.push_back(match);
    }
    write_home("regname.dat", content);
    run("kx_RegNameFn");
    EXPECT_EQ(matches(), expected);
    EXPECT_EQ(host.count_printed("Added Registered Name Record: "), 40);
    const auto* last = static_cast<const RegisteredName*>(m().registered_names.names.at(39));
    EXPECT_STREQ(last->password, "pw39");
    EXPECT_EQ(last->kind, kRegisteredPartial);
}

TEST_F(RegisteredNamesFileTest, OddWordsInTheFile) {
    write_home("regname.dat", kPlainHeading + "a pa Fulll\r\nb pb FULL\r\nc");
    run("kx_RegNameFn");
    EXPECT_EQ(matches(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(static_cast<const RegisteredName*>(m().registered_names.names.at(0))->kind, kRegisteredPartial);
    EXPECT_EQ(static_cast<const RegisteredName*>(m().registered_names.names.at(1))->kind, kRegisteredFull);
    EXPECT_EQ(host.printed.back(), "Invalid / Blank Match Text (c) and/or Password ()");
}

TEST_F(RegisteredNamesFileTest, TheSettingNamesAFileInTheHomeDirectoryOnly) {
    write_home("regname.dat", kPlainHeading + "a pa Full\r\n");
    // Device names of Windows too: the passwords would go to the device.
    for (const char* name :
         {"..\\regname.dat", "sub/regname.dat", "C:regname.dat", "x\\..\\regname.dat", "...", "nul", "CON.dat"}) {
        host.printed.clear();
        run(std::string("kx_RegNameFn ") + name);
        EXPECT_TRUE(matches().empty()) << name;
        EXPECT_EQ(host.printed.back(), std::string("Cannot load C:\\game\\kx\\") + name + " - Invalid File Name");
        run("kx_RegNameFull a pa");
        EXPECT_TRUE(host.printed_contains(std::string("Cannot write C:\\game\\kx\\") + name + " - Invalid File Name"));
        EXPECT_TRUE(host.printed_contains("1 Registered Name Record written to"));
    }
    EXPECT_FALSE(std::ifstream(platform.host_path("C:\\game\\regname.dat")).good());
    run("kx_RegNameFn other.dat");  // not there yet: the list starts empty
    run("kx_RegNameFull b pb");
    EXPECT_EQ(read_home("other.dat"), kPlainHeading + "\"b\" \"pb\" Full\r\n");
    EXPECT_EQ(read_home("regname.dat"), kPlainHeading + "a pa Full\r\n");  // the old file is left as it is
}

TEST_F(RegisteredNamesFileTest, OversizedFileIsNotRead) {
    write_home("regname.dat", kPlainHeading + std::string(size_t(kMaxRegisteredNamesFile), 'x'));
    run("kx_RegNameFn");
    EXPECT_EQ(host.printed.back(), "Cannot load " + path + " - File Too Large");
    EXPECT_TRUE(matches().empty());
}

TEST_F(RegisteredNamesFileTest, ImportFileJoinsTheListOnAServerChange) {
    write_home("regname.dat", kPlainHeading + "a pa Full\r\n");
    write_home("regname1.dat", kPlainHeading + "b pb Partial\r\nc pc Full\r\n");
    host.server_address = "10.0.0.9:27960";
    cycles(1);
    EXPECT_EQ(matches(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(home_exists("regname1.dat"));
    EXPECT_EQ(read_home("regname.dat"), kPlainHeading + "\"a\" \"pa\" Full\r\n\"b\" \"pb\" Partial\r\n\"c\" \"pc\" Full\r\n");
}

}  // namespace
}  // namespace kx::test
