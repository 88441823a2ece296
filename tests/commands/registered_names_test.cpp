// The registered-name commands: adding, deleting and listing.
#include "commands/registered_names.h"

#include <gtest/gtest.h>

#include "commands/command_fixture.h"
#include "commands/registered_name_state.h"
#include "kxpeer/answers.h"

namespace kx::test {
namespace {

class RegisteredNamesTest : public CommandTest {
protected:
    const RegisteredName& slot(int i) { return *static_cast<const RegisteredName*>(m().registered_names.names.at(i)); }
    int slots() { return m().registered_names.names.count(); }
    const std::string file = "C:\\game\\kx\\regname.dat";
};

TEST_F(RegisteredNamesTest, AddAndList) {
    run("kx_RegNameFull Me secret");
    EXPECT_EQ(host.printed, std::vector<std::string>{"1 Registered Name Record written to " + file});
    run("kx_RegNamePartial   \"My Clan\"   \" pw 2 \"");
    run("kx_regnamefull Me other");
    EXPECT_EQ(last_printed(), "3 Registered Name Records written to " + file);
    host.printed.clear();
    run("kx_RegNameList");
    EXPECT_EQ(host.printed, (std::vector<std::string>{"1  : \"Me\" Full", "2  : \"My Clan\" Partial", "3  : \"Me\" Full",
                                                      "End of Registered Name List (3 Records)"}));
    EXPECT_STREQ(slot(1).password, "pw 2");
    EXPECT_EQ(slot(1).password_digest, peer::registered_name_digest("pw 2"));
    EXPECT_EQ(slot(1).kind, kRegisteredPartial);
}

TEST_F(RegisteredNamesTest, LongTextsAreCutBeforeTheDigest) {
    const std::string match(40, 'm');
    const std::string password = "0123456789abcdefghijklmnopqrstuvWXYZ0123";
    run("kx_RegNameFull " + match + " " + password);
    ASSERT_EQ(slots(), 1);
    EXPECT_EQ(std::string(slot(0).match), match.substr(0, 32));
    EXPECT_EQ(std::string(slot(0).password), password.substr(0, 32));
    EXPECT_EQ(slot(0).password_digest, peer::registered_name_digest(password.substr(0, 32)));
}

TEST_F(RegisteredNamesTest, BlankTextsAddNothingAndHideThePassword) {
    run("kx_RegNameFull Me");
    EXPECT_EQ(host.printed, std::vector<std::string>{"Invalid / Blank Match Text (Me) and/or Password ()"});
    host.printed.clear();
    run("kx_RegNamePartial \" \t \" hunter2secret");
    EXPECT_EQ(host.printed, std::vector<std::string>{"Invalid / Blank Match Text () and/or Password (********)"});
    EXPECT_EQ(slots(), 0);
    EXPECT_FALSE(home_exists("regname.dat"));
}

TEST_F(RegisteredNamesTest, DeletedSlotsKeepTheirNumbersUntilTheNextLoad) {
    run("kx_RegNameFull a pa");
    run("kx_RegNameFull b pb");
    run("kx_RegNamePartial c pc");
    host.printed.clear();
    run("kx_RegNameDel 2");
    EXPECT_EQ(host.printed, (std::vector<std::string>{"Deleting Registered Name \"b\"",
                                                      "2 Registered Name Records written to " + file}));
    host.printed.clear();
    run("kx_RegNameList");
    EXPECT_EQ(host.printed, (std::vector<std::string>{"1  : \"a\" Full", "2  : Deleted", "3  : \"c\" Partial",
                                                      "End of Registered Name List (3 Records)"}));
    EXPECT_EQ(read_home("regname.dat"), std::string("KX_REGNAMES\r\n\x1A") + "\"a\" \"pa\" Full\r\n\"c\" \"pc\" Partial\r\n");

    run("kx_RegNameFn");  // naming the setting loads the file again
    host.printed.clear();
    run("kx_RegNameList");
    EXPECT_EQ(host.printed, (std::vector<std::string>{"1  : \"a\" Full", "2  : \"c\" Partial",
                                                      "End of Registered Name List (2 Records)"}));
}

TEST_F(RegisteredNamesTest, WrongSlots) {
    run("kx_RegNameFull a pa");
    for (const char* line : {"kx_RegNameDel 0", "kx_RegNameDel 2", "kx_RegNameDel -1", "kx_RegNameDel", "kx_RegNameDel x"}) {
        host.printed.clear();
        run(line);
        EXPECT_EQ(host.printed, std::vector<std::string>{"Invalid Slot # Specified"}) << line;
    }
    EXPECT_EQ(slots(), 1);
}

TEST_F(RegisteredNamesTest, EmptyListWritesTheHeadingAlone) {
    run("kx_RegNamePw");
    EXPECT_EQ(last_printed(), "0 Registered Name Records written to " + file);
    EXPECT_EQ(read_home("regname.dat"), std::string("KX_REGNAMES\r\n\x1A"));
    host.printed.clear();
    run("kx_RegNameList");
    EXPECT_EQ(host.printed, std::vector<std::string>{"End of Registered Name List (0 Records)"});
}

}  // namespace
}  // namespace kx::test
