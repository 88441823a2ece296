#include "support/x11_window.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef KX_TEST_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace kx::test {

#ifdef KX_TEST_X11

struct X11TestWindow::State {
    Display* display = nullptr;
    Window window = 0;
    Pixmap pixmap = 0;
};

X11TestWindow::X11TestWindow(int left, int top, int width, int height, const Picture& picture, uint32_t owner)
    : state_(std::make_unique<State>()) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0') {
        error_ = "no DISPLAY";
        return;
    }
    Display* d = state_->display = XOpenDisplay(name);
    if (d == nullptr) {
        error_ = std::string("cannot open display ") + name;
        return;
    }
    const int screen = DefaultScreen(d);
    if (DefaultDepth(d, screen) < 24) {
        error_ = "the display is not a 24-bit one";
        return;
    }
    const Window root = RootWindow(d, screen);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;  // placed where asked, window manager or not
    state_->window = XCreateWindow(d, root, left, top, unsigned(width), unsigned(height), 0, CopyFromParent,
                                   InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    state_->pixmap = XCreatePixmap(d, state_->window, unsigned(width), unsigned(height), unsigned(DefaultDepth(d, screen)));
    // The image's pixels in the visual's own layout, one 32-bit word each.
    auto* data = static_cast<uint32_t*>(std::malloc(size_t(width) * size_t(height) * 4));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto c = picture(x, y);
            data[size_t(y) * size_t(width) + size_t(x)] = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
        }
    }
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), unsigned(DefaultDepth(d, screen)), ZPixmap, 0,
                                 reinterpret_cast<char*>(data), unsigned(width), unsigned(height), 32, 0);
    GC gc = XCreateGC(d, state_->pixmap, 0, nullptr);
    XPutImage(d, state_->pixmap, gc, image, 0, 0, 0, 0, unsigned(width), unsigned(height));
    XFreeGC(d, gc);
    XDestroyImage(image);  // frees data too
    XSetWindowBackgroundPixmap(d, state_->window, state_->pixmap);
    const unsigned long pid = owner;
    XChangeProperty(d, state_->window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapRaised(d, state_->window);
    XSync(d, False);  // mapped and painted once the server has answered
    XSetInputFocus(d, state_->window, RevertToParent, CurrentTime);
    XSync(d, False);
}

X11TestWindow::~X11TestWindow() {
    if (state_->display == nullptr) return;
    if (state_->window != 0) XDestroyWindow(state_->display, state_->window);
    if (state_->pixmap != 0) XFreePixmap(state_->display, state_->pixmap);
    XCloseDisplay(state_->display);
}

uint32_t X11TestWindow::screen_pixel(int x, int y) const {
    Display* d = state_->display;
    if (d == nullptr) return 0;
    XImage* image = XGetImage(d, RootWindow(d, DefaultScreen(d)), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    const uint32_t pixel = uint32_t(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
    XDestroyImage(image);
    return pixel;
}

#else

struct X11TestWindow::State {};
X11TestWindow::X11TestWindow(int, int, int, int, const Picture&, uint32_t)
    : state_(std::make_unique<State>()), error_("built without libX11") {}
X11TestWindow::~X11TestWindow() = default;
uint32_t X11TestWindow::screen_pixel(int, int) const { return 0; }

#endif

}  // namespace kx::test
