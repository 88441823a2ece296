/*
 * Kestrix integration for ioquake3 (GPLv2 or later, see ../COPYING.txt).
 * Takes the keyboard focus away from every window of the display, as when
 * the player switches to another program: the module then finds the game
 * not in front and takes its screenshots from the game's own frame
 * (host_capture), not from the screen. With no window manager (Xvfb) the
 * focus stays where this leaves it.
 *
 *   x_unfocus
 */
#include <X11/Xlib.h>
#include <stdio.h>

int main(void) {
	Display *display = XOpenDisplay(NULL);
	if (!display) {
		fprintf(stderr, "x_unfocus: cannot open the display\n");
		return 1;
	}
	XSetInputFocus(display, None, RevertToNone, CurrentTime);
	XSync(display, False);
	XCloseDisplay(display);
	return 0;
}
