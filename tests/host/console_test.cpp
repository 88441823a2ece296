#include "host/console.h"

#include <fstream>
#include <sstream>
#include <string>

#include "support/module_fixture.h"

namespace kx::test {
namespace {

class ConsoleTest : public ModuleTest {
protected:
    ConsoleTest() {
        m().host = host.record();
        std::snprintf(m().home_directory, sizeof m().home_directory, "C:\\game\\kx\\");
        platform.make_directory("C:\\game");
        platform.make_directory("C:\\game\\kx");
        LocalTime t;
        t.year = 2006;
        t.month = 3;
        t.day = 5;
        t.hour = 7;
        t.minute = 8;
        t.second = 9;
        platform.set_local_time(t);
    }
    std::string log_text() {
        std::ifstream in(platform.host_path("C:\\game\\kx\\kxcl.log"), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(ConsoleTest, LongMessageIsCutForConsoleAndLog) {
    m().settings.log_to_file = 1;
    std::string big(5000, 'x');
    EXPECT_EQ(console_print(m(), 0, "%s", big.c_str()), 1);
    ASSERT_EQ(host.printed.size(), 1u);
    EXPECT_EQ(host.printed[0].size(), 4149u);
    EXPECT_EQ(log_text(), "[03.05.2006 07:08:09] " + std::string(4149, 'x') + "\r\n");
}

TEST_F(ConsoleTest, LogHoldsOneLinePerMessageWithoutPrefix) {
    std::snprintf(host.rec().console_prefix, sizeof host.rec().console_prefix, "MyPrefix");
    console_print(m(), 0, "not logged");
    EXPECT_EQ(log_text(), "");
    m().settings.log_to_file = 1;
    console_print(m(), 1, "first %d", 1);
    console_print_prefixed(m(), "*WARNING*", 0, "second");
    EXPECT_EQ(log_text(), "[03.05.2006 07:08:09] first 1\r\n[03.05.2006 07:08:09] second\r\n");
    EXPECT_EQ(platform.disk_flushes(), 2) << "every line reaches the disk on its own";
    EXPECT_STREQ(host.rec().console_prefix, "MyPrefix") << "the saved prefix comes back";
}

TEST_F(ConsoleTest, WithoutHostPrintTheLogStillGetsTheLine) {
    host.rec().host_print = nullptr;
    m().settings.log_to_file = 1;
    console_print(m(), 0, "quiet");
    EXPECT_NE(log_text().find("quiet\r\n"), std::string::npos);
}

TEST_F(ConsoleTest, EmptyHomeLogsIntoTheCurrentDirectory) {
    m().home_directory[0] = '\0';
    m().settings.log_to_file = 1;
    console_print(m(), 0, "here");
    std::ifstream in(platform.host_path("kxcl.log"), std::ios::binary);
    EXPECT_TRUE(in.good());
}

TEST_F(ConsoleTest, HomeFileSharesOneBuffer) {
    const char* first = home_file(m(), "a.cfg");
    EXPECT_STREQ(first, "C:\\game\\kx\\a.cfg");
    const char* second = home_file(m(), "b.cfg");
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "C:\\game\\kx\\b.cfg");
    EXPECT_STREQ(home_file(m(), ""), "C:\\game\\kx\\");
}

}  // namespace
}  // namespace kx::test
