// Screenshots kept on disk: local ones always, server ones as kx_SsLog and
// kx_SsSave say.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "commands/command_dispatch.h"
#include "host/console.h"
#include "screenshot/png_encoder.h"
#include "screenshot/slots.h"
#include "screenshot/steps.h"
#include "screenshot_fixture.h"
#include "util/digest.h"

namespace kx::test {
namespace {

class SaveTest : public ScreenshotTest {
protected:
    void SetUp() override {
        ScreenshotTest::SetUp();
        platform.set_local_time(LocalTime{2024, 3, 7, 14, 5, 9, 4});
        m().settings.ss_options = ScreenshotOptions{64, 48, 50, 50, 1};
        screen(160, 120, 32, ForegroundWindow{0, 0, 0, 160, 120, kShowNormal});
    }
    void run_line(std::string line) { dispatch_command(m(), host.record(), int(line.size()), line.data(), 0, 1); }
    std::string home(const std::string& name) { return platform.host_path(home_file(m(), name.c_str())); }
    std::string read_text(const std::string& name) {
        std::ifstream in(home(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::string md5_of(const std::vector<uint8_t>& bytes) {
        DigestState d;
        return digest_hex(digest_of(d, bytes.data(), bytes.size(), 0));
    }
};

TEST_F(SaveTest, GetSsOffAServerIsTakenOnceOnOne) {
    ASSERT_FALSE(m().server_connected);
    run_line("kx_GetSs");
    EXPECT_TRUE(host.printed_contains("kx_GetSs: the screenshot is taken once you are on a server"));
    host.server_address = "10.0.0.5:960";
    cycles(2);  // the server watch resets the server's slots, not this one
    ASSERT_TRUE(m().server_connected);
    settle();
    EXPECT_TRUE(host.printed_contains("Screenshot saved to C:\\game\\kx\\scrnshot\\0307_000.png"));
    // A server's own screenshot does not outlive its server.
    m().screenshots.sequence = 1;  // armed, as by a handshake
    prepare_server_slot(m(), host.record(), 1, 5);
    ASSERT_TRUE(std::any_of(std::begin(m().screenshots.slots), std::end(m().screenshots.slots),
                            [](const ScreenshotSlot& slot) { return slot.state != 0; }));
    host.server_address = "";
    cycles(2);
    for (const ScreenshotSlot& slot : m().screenshots.slots) EXPECT_EQ(slot.state, 0) << slot.request;
}

TEST_F(SaveTest, GetSsTwiceSavesTwoFilesEachWithItsPageAndLogLine) {
    run_line("kx_GetSs");
    run_line("kx_GetSs");
    settle();
    std::string log;
    for (const char* n : {"000", "001"}) {
        SCOPED_TRACE(n);
        const std::string png_name = std::string("scrnshot\\0307_") + n + ".png";
        const std::string page_name = std::string("scrnshot\\0307_") + n + ".htm";
        const std::vector<uint8_t> file = read_file(home(png_name));
        const DecodedPng png = decode_png(file);
        ASSERT_TRUE(png.ok) << png.error;
        EXPECT_EQ(png.width, 294u);  // 33-character lines widen the frame
        EXPECT_EQ(read_text(page_name), std::string("<p> <img src=0307_") + n + ".png>\r\n");
        EXPECT_TRUE(host.printed_contains("Screenshot saved to C:\\game\\kx\\" + png_name));
        log += "<p> <a href=" + page_name + " target=_blank>" + png_name + "</a> kx000000.png [14:05:09] MD5=" +
               md5_of(file) + " Local Screenshot\r\n";
    }
    EXPECT_EQ(read_text("kxsslog.htm"), log);
    EXPECT_EQ(host.count_printed("Screenshot saved to "), 2);
    EXPECT_EQ(host.count_printed("0307_001.png"), 1);
    EXPECT_TRUE(host.sent.empty());  // nothing for the game server
}

// kx_GetSs through ca at 60 calls a second: the file is saved within the
// same number of calls whatever kx_Sleep is, as every step after the
// command (capture, composition, encoding, the hop from encoded to saving,
// the save) runs on the throttled calls too; at kx_Sleep 500 a step left to
// the work passes, one every second cycle, would wait up to a second.
TEST_F(SaveTest, GetSsIsSavedWithinTheSameCallsAtEveryKxSleep) {
    host.server_address = "10.0.0.5:960";
    cycles(2);
    ASSERT_TRUE(m().server_connected);
    int calls_at_60 = 0;
    for (const int sleep_ms : {60, 20, 500}) {
        SCOPED_TRACE(sleep_ms);
        m().settings.sleep_ms = sleep_ms;
        cycles(3);
        host.printed.clear();
        post_line("kx_GetSs");
        int calls = 0;
        while (!host.printed_contains("Screenshot saved to ") && calls < 200) {
            platform.advance(16);
            ca(0);
            calls += 1;
        }
        ASSERT_TRUE(host.printed_contains("Screenshot saved to "));
        if (sleep_ms == 60) calls_at_60 = calls;
        EXPECT_LE(calls, calls_at_60 + 2);  // the command's own pass may fall a call or two apart
        EXPECT_LT(calls * 16, 500);  // half the second the player may wait
    }
}

TEST_F(SaveTest, FileThatCannotBeCreatedIsReported) {
    std::filesystem::remove_all(home("scrnshot"));
    std::ofstream(home("scrnshot")) << "a file where the folder should be";
    prepare_local_slot(m(), host.record(), "0");
    settle();
    EXPECT_EQ(host.count_printed("ERROR Creating Screenshot file "), 1);
    EXPECT_EQ(host.count_printed("Screenshot saved to"), 0);
    EXPECT_NE(read_text("kxsslog.htm").find("0307_000.png"), std::string::npos);  // the log line is written first
}

class ServerSaveTest : public SaveTest {
protected:
    // A server screenshot through to its encoding.
    void server_screenshot() {
        host.server_address = "10.0.0.5:960";
        host.cvars["sv_hostname"] = "Arena";
        m().screenshots.sequence = 5;
        prepare_server_slot(m(), host.record(), 0, 12);
        settle();
    }
};

TEST_F(ServerSaveTest, LoggedButNotSavedByDefault) {
    server_screenshot();
    const std::vector<uint8_t> file = png_of(slot(0));
    EXPECT_EQ(read_text("kxsslog.htm"),
              "<p> 0307 (Not Saved) kx000012.png [14:05:09] MD5=" + md5_of(file) + " 10.0.0.5:960 Arena\r\n");
    EXPECT_FALSE(std::filesystem::exists(home("scrnshot\\0307_000.png")));
}

// The server's name reaches the log page: a line break in it would forge
// log lines, markup would run in the page the player opens.
TEST_F(ServerSaveTest, TheServersNameIsOneLineOfPlainTextOnTheLogPage) {
    host.server_address = "10.0.0.5:960";
    host.cvars["sv_hostname"] = "Arena\r\n<p> <a href=x>kx999999.png</a> & \"<script>alert(1)</script>\"";
    m().screenshots.sequence = 5;
    prepare_server_slot(m(), host.record(), 0, 12);
    settle();
    const std::string log = read_text("kxsslog.htm");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find(" 10.0.0.5:960 Arena  &lt;p&gt; &lt;a href=x&gt;kx999999.png&lt;/a&gt; &amp; "
                       "&quot;&lt;script&gt;alert(1)&lt;/script&gt;&quot;\r\n"),
              std::string::npos)
        << log;
}

TEST_F(ServerSaveTest, SavedWithKxSsSaveAndUnloggedWithoutKxSsLog) {
    run_line("kx_SsSave 1");
    server_screenshot();
    const std::vector<uint8_t> file = png_of(slot(0));
    EXPECT_EQ(read_file(home("scrnshot\\0307_000.png")), file);
    EXPECT_EQ(read_text("kxsslog.htm"), "<p> <a href=scrnshot\\0307_000.htm target=_blank>scrnshot\\0307_000.png</a> "
                                        "kx000012.png [14:05:09] MD5=" + md5_of(file) + " 10.0.0.5:960 Arena\r\n");

    std::filesystem::remove(home("kxsslog.htm"));
    run_line("kx_SsLog 0");
    server_screenshot();
    EXPECT_TRUE(std::filesystem::exists(home("scrnshot\\0307_001.png")));
    EXPECT_FALSE(std::filesystem::exists(home("kxsslog.htm")));
    run_line("kx_SsSave 0");
    server_screenshot();
    EXPECT_FALSE(std::filesystem::exists(home("kxsslog.htm")));
    EXPECT_FALSE(std::filesystem::exists(home("scrnshot\\0307_002.png")));
}

}  // namespace
}  // namespace kx::test
