#include <cstring>

#include "commands/command_fixture.h"

namespace kx::test {
namespace {

class CompletionTest : public CommandTest {
protected:
    std::string complete(const std::string& typed) {
        char buffer[128] = {};
        std::strcpy(buffer, typed.c_str());
        EXPECT_EQ(cb(KX_CB_COMPLETE, 0, reinterpret_cast<kx_word>(buffer)), 0);
        return buffer;
    }
};

TEST_F(CompletionTest, SeveralMatchesAreListedCommandsFirst) {
    EXPECT_EQ(complete("kx_regname"), "kx_regname");
    EXPECT_EQ(host.printed, (std::vector<std::string>{
                                "Commands and settings beginning with \"kx_regname\":",
                                "kx_RegNameFull [match] [password] - Add Registered Name (the server gets the name and the password's digest)",
                                "kx_RegNamePartial [match] [password] - Add Registered Partial Name (the server gets the name and the "
                                "password's digest)",
                                "kx_RegNameDel [slot #] - Remove a Registered Name (the server gets the names left)",
                                "kx_RegNameList - List Registered Names",
                                "kx_RegNameFn [Filename for Registered Names]",
                                "kx_RegNamePw [Encryption Key for RegName Files]",
                            }));
}

TEST_F(CompletionTest, OneMatchIsCompletedFromTheLastTypedLetter) {
    EXPECT_EQ(complete("kx_regnamel"), "kx_regnameList ");
    EXPECT_EQ(complete("KX_SLE"), "KX_SLeep ");
    EXPECT_EQ(complete("kx_logpw"), "kx_logpw ");
    EXPECT_EQ(complete("kx_cvarv"), "kx_cvarVal ");
    EXPECT_TRUE(host.printed.empty());
}

TEST_F(CompletionTest, NoMatchChangesNothing) {
    EXPECT_EQ(complete("kx_nothing"), "kx_nothing");
    EXPECT_EQ(complete("kx_Verbose"), "kx_Verbose");  // longer than any name
    EXPECT_TRUE(host.printed.empty());
}

TEST_F(CompletionTest, WithoutAHostRecordTheQueryAnswersAnEmptyText) {
    m().host = nullptr;
    char buffer[32] = "kx_regnamel";
    kx_word result = module_cb(m(), nullptr, KX_CB_COMPLETE, 0, reinterpret_cast<kx_word>(buffer), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(result), "");
    EXPECT_STREQ(buffer, "kx_regnamel");
}

}  // namespace
}  // namespace kx::test
