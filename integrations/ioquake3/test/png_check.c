/*
 * Kestrix integration for ioquake3 (GPLv2 or later, see ../COPYING.txt).
 * Reads a screenshot PNG made by the module and says what it shows:
 *
 *   png_check FILE PICTURE_WIDTH PICTURE_HEIGHT
 *
 * prints "canvas WxH picture WxH colours N top-share P text-lines L": the
 * distinct colours of the picture (the game's frame, 10 pixels below the top
 * and centred), the share of its most frequent colour in percent, and the
 * overlay lines below it (groups of rows holding light pixels). Exits 1 when
 * the file cannot be read or the picture does not fit the canvas.
 */
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int compare(const void *a, const void *b) {
	unsigned x = *(const unsigned *)a, y = *(const unsigned *)b;
	return x < y ? -1 : x > y;
}

int main(int argc, char **argv) {
	png_image image;
	unsigned char *pixels;
	unsigned *colours;
	int pw, ph, x0, y0, x, y, n = 0, distinct = 0, run = 0, longest = 0, lines = 0, in_line = 0;

	if (argc != 4) {
		fprintf(stderr, "usage: png_check FILE PICTURE_WIDTH PICTURE_HEIGHT\n");
		return 2;
	}
	pw = atoi(argv[2]);
	ph = atoi(argv[3]);
	memset(&image, 0, sizeof image);
	image.version = PNG_IMAGE_VERSION;
	if (!png_image_begin_read_from_file(&image, argv[1])) {
		fprintf(stderr, "png_check: %s: %s\n", argv[1], image.message);
		return 1;
	}
	image.format = PNG_FORMAT_RGB;
	pixels = malloc(PNG_IMAGE_SIZE(image));
	if (!pixels || !png_image_finish_read(&image, NULL, pixels, 0, NULL)) {
		fprintf(stderr, "png_check: %s: %s\n", argv[1], image.message);
		return 1;
	}
	x0 = ((int)image.width - pw) / 2;
	y0 = 10;
	if (pw <= 0 || ph <= 0 || x0 < 0 || y0 + ph > (int)image.height) {
		fprintf(stderr, "png_check: a %dx%d picture does not fit the %ux%u canvas\n", pw, ph, image.width, image.height);
		return 1;
	}
	colours = malloc(sizeof(unsigned) * (size_t)pw * ph);
	for (y = y0; y < y0 + ph; y++) {
		for (x = x0; x < x0 + pw; x++) {
			const unsigned char *p = pixels + ((size_t)y * image.width + x) * 3;
			colours[n++] = (unsigned)p[0] << 16 | (unsigned)p[1] << 8 | p[2];
		}
	}
	qsort(colours, n, sizeof *colours, compare);
	for (x = 0; x < n; x++) {
		if (x == 0 || colours[x] != colours[x - 1]) {
			distinct++;
			run = 0;
		}
		if (++run > longest) {
			longest = run;
		}
	}
	/* the overlay: rows below the picture's frame that hold light text pixels */
	for (y = y0 + ph + 10; y < (int)image.height; y++) {
		int light = 0;
		for (x = 0; x < (int)image.width; x++) {
			const unsigned char *p = pixels + ((size_t)y * image.width + x) * 3;
			if (p[0] > 200 && p[1] > 200 && p[2] > 200) {
				light++;
			}
		}
		if (light > 0 && !in_line) {
			lines++;
		}
		in_line = light > 0;
	}
	printf("canvas %ux%u picture %dx%d colours %d top-share %d text-lines %d\n", image.width, image.height, pw, ph,
		distinct, longest * 100 / n, lines);
	return 0;
}
