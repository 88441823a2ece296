#include <string>

#include "screenshot/slots.h"
#include "support/module_fixture.h"

namespace kx::test {
namespace {

class ScreenshotOptionsTest : public ModuleTest {
protected:
    ScreenshotOptionsTest() { m().host = host.record(); }
    void run(std::string words) {
        words.push_back('\0');
        screenshot_options_command(m(), host.record(), words.data());
    }
    ScreenshotOptions& o() { return m().settings.ss_options; }
};

TEST_F(ScreenshotOptionsTest, AcceptsEdgesAndKeepsMissingWords) {
    run("800 600 0 100 3");
    ASSERT_FALSE(host.printed.empty());
        EXPECT_EQ(host.printed.back(), "Screenshots: W=800, H=600, X=0%, Y=100%, Srate=3");
    run("1024");
    EXPECT_EQ(o().width, 1024);
    EXPECT_EQ(o().height, 600);
    EXPECT_EQ(o().sample_rate, 3);
}

TEST_F(ScreenshotOptionsTest, RefusesInvalidValuesAndChangesNothing) {
    for (const char* words : {"5", "640 9", "640 480 101", "640 480 50 50 5", "640 480 50 50 0"}) {
        run(words);
        ASSERT_FALSE(host.printed.empty());
        EXPECT_EQ(host.printed.back(), "Screenshot Options not changed - invalid value(s) specified") << words;
        EXPECT_EQ(o().width, 640);
        EXPECT_EQ(o().sample_rate, 1);
    }
    run("");
    ASSERT_FALSE(host.printed.empty());
        EXPECT_EQ(host.printed.back(), "Screenshots: W=640, H=480, X=50%, Y=50%, Srate=1");
}

}  // namespace
}  // namespace kx::test
