/* Kestrix integration for Teeworlds (zlib licence, see ../license.txt).
 * Takes the keyboard focus from every window of the display: the module
 * then finds the game not in front and takes its screenshots from the
 * game's finished frame (host_capture), as when the player switched away. */
#include <X11/Xlib.h>
#include <stdio.h>

int main(void) {
	Display *display = XOpenDisplay(NULL);
	if (!display) {
		fprintf(stderr, "x_unfocus: no display\n");
		return 1;
	}
	XSetInputFocus(display, None, RevertToNone, CurrentTime);
	XSync(display, False);
	XCloseDisplay(display);
	return 0;
}
