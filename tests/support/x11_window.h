// A window of known pixels that holds the keyboard focus on the X display
// named by DISPLAY (the tests run it under scripts/with_xvfb.sh).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kx::test {

class X11TestWindow {
public:
    using Picture = std::function<std::array<uint8_t, 3>(int x, int y)>;

    // Shows the window at left, top with the picture as its background,
    // names owner as its process (_NET_WM_PID) and gives it the focus.
    X11TestWindow(int left, int top, int width, int height, const Picture& picture, uint32_t owner);
    ~X11TestWindow();
    X11TestWindow(const X11TestWindow&) = delete;
    X11TestWindow& operator=(const X11TestWindow&) = delete;

    // Empty when the window is up; otherwise why not (no display, no X11).
    const std::string& error() const { return error_; }
    // The screen's pixel as the server holds it, 0xRRGGBB.
    uint32_t screen_pixel(int x, int y) const;

private:
    struct State;
    std::unique_ptr<State> state_;
    std::string error_;
};

}  // namespace kx::test
