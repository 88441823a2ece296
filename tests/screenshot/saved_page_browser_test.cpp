// The saved screenshot as the player opens it: "kxsslog.htm" links to the
// page, and the page shows the PNG at its full size, in a real browser.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "host/console.h"
#include "screenshot_fixture.h"

namespace kx::test {
namespace {

constexpr const char* kBrowser = "/usr/bin/chromium";

// Opens the log, follows its first link into a second frame and writes what
// the image in that page measures.
constexpr const char* kCheckPage = R"(<html><body><div id=out>pending</div>
<script>
const out = document.getElementById('out');
const log = document.createElement('iframe');
log.onload = () => {
  const a = log.contentDocument && log.contentDocument.querySelector('a');
  if (!a) { out.textContent = 'NOLINK'; return; }
  const page = document.createElement('iframe');
  page.style.width = '3000px';
  page.style.height = '3000px';
  page.onload = () => {
    const img = page.contentDocument && page.contentDocument.querySelector('img');
    if (!img) { out.textContent = 'NOIMAGE'; return; }
    const report = () => {
      out.textContent = 'IMAGE ' + img.naturalWidth + ' ' + img.naturalHeight + ' ' + img.width + ' ' + img.height;
    };
    if (img.complete) report(); else img.onload = report;
  };
  page.src = a.href;
  document.body.appendChild(page);
};
log.src = 'kxsslog.htm';
document.body.appendChild(log);
</script></body></html>
)";

class SavedPageBrowserTest : public ScreenshotTest {};

TEST_F(SavedPageBrowserTest, LogAndPageShowTheImageAtFullSize) {
    if (!std::ifstream(kBrowser).good()) {
        if (std::getenv("KX_REQUIRE_BROWSER") != nullptr) FAIL() << kBrowser << " is missing";
        GTEST_SKIP() << "no " << kBrowser << " (Debian package chromium)";
    }
    m().settings.ss_options = ScreenshotOptions{400, 300, 50, 50, 1};
    screen(640, 480, 32, ForegroundWindow{0, 0, 0, 640, 480, kShowNormal});
    prepare_local_slot(m(), host.record(), "0");
    settle();
    ASSERT_EQ(host.count_printed("Screenshot saved to "), 1);
    const std::string home = platform.host_path(home_file(m(), ""));
    // The canvas's size from the saved file's header (the slot keeps nothing).
    int canvas_width = 0, canvas_height = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home + "/scrnshot")) {
        if (entry.path().extension() != ".png") continue;
        unsigned char header[24] = {};
        std::ifstream(entry.path(), std::ios::binary).read(reinterpret_cast<char*>(header), sizeof header);
        canvas_width = header[16] << 24 | header[17] << 16 | header[18] << 8 | header[19];
        canvas_height = header[20] << 24 | header[21] << 16 | header[22] << 8 | header[23];
    }
    ASSERT_GT(canvas_width, 400);
    std::ofstream(home + "/check.htm") << kCheckPage;
    const std::string output = platform.root() + "/dom.txt";
    const std::string command = std::string("timeout 120 ") + kBrowser +
                                " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
                                " --disable-background-networking --disable-component-update --disable-sync"
                                // The page is a local file: no name is ever looked up.
                                " --host-resolver-rules='MAP * ~NOTFOUND'"
                                " --user-data-dir=" + platform.root() + "/profile --allow-file-access-from-files"
                                " --virtual-time-budget=5000 --dump-dom 'file://" + home + "/check.htm' > '" +
                                output + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::stringstream dom;
    dom << std::ifstream(output).rdbuf();
    std::smatch found;
    const std::string text = dom.str();
    ASSERT_TRUE(std::regex_search(text, found, std::regex("IMAGE (\\d+) (\\d+) (\\d+) (\\d+)"))) << text;
    EXPECT_EQ(std::stoi(found[1]), canvas_width);
    EXPECT_EQ(std::stoi(found[2]), canvas_height);
    EXPECT_EQ(std::stoi(found[3]), canvas_width);  // shown unscaled
    EXPECT_EQ(std::stoi(found[4]), canvas_height);
}

}  // namespace
}  // namespace kx::test
