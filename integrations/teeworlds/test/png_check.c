/* Kestrix integration for Teeworlds (zlib licence, see ../license.txt).
 * Says what a screenshot PNG of the module shows:
 *
 *   png_check FILE PICTURE_WIDTH PICTURE_HEIGHT
 *
 * prints "canvas WxH picture WxH colours N top-share P text-lines L": the
 * distinct colours of the game's picture (centred, 10 rows from the top),
 * the share in percent of its commonest colour, and the overlay's lines of
 * text below it (runs of rows with light pixels). Exits 1 when the file
 * does not read or the picture does not fit. */
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int by_value(const void *a, const void *b) {
	unsigned x = *(const unsigned *)a, y = *(const unsigned *)b;
	return (x > y) - (x < y);
}

int main(int argc, char **argv) {
	if (argc != 4) {
		fprintf(stderr, "usage: png_check FILE PICTURE_WIDTH PICTURE_HEIGHT\n");
		return 2;
	}
	int pw = atoi(argv[2]), ph = atoi(argv[3]);
	png_image img;
	memset(&img, 0, sizeof img);
	img.version = PNG_IMAGE_VERSION;
	if (!png_image_begin_read_from_file(&img, argv[1])) {
		fprintf(stderr, "png_check: %s: %s\n", argv[1], img.message);
		return 1;
	}
	img.format = PNG_FORMAT_RGB;
	unsigned char *rgb = malloc(PNG_IMAGE_SIZE(img));
	if (!rgb || !png_image_finish_read(&img, NULL, rgb, 0, NULL)) {
		fprintf(stderr, "png_check: %s: %s\n", argv[1], img.message);
		return 1;
	}
	int w = (int)img.width, h = (int)img.height, left = (w - pw) / 2, top = 10;
	if (pw <= 0 || ph <= 0 || left < 0 || top + ph > h) {
		fprintf(stderr, "png_check: a %dx%d picture does not fit %dx%d\n", pw, ph, w, h);
		return 1;
	}
	size_t n = (size_t)pw * ph, k = 0;
	unsigned *v = malloc(n * sizeof *v);
	for (int y = top; y < top + ph; y++)
		for (int x = left; x < left + pw; x++) {
			const unsigned char *p = rgb + ((size_t)y * w + x) * 3;
			v[k++] = (unsigned)p[0] << 16 | (unsigned)p[1] << 8 | p[2];
		}
	qsort(v, n, sizeof *v, by_value);
	size_t colours = 0, run = 0, longest = 0;
	for (size_t i = 0; i < n; i++) {
		run = (i > 0 && v[i] == v[i - 1]) ? run + 1 : 1;
		colours += run == 1;
		if (run > longest)
			longest = run;
	}
	int lines = 0, was_text = 0;
	for (int y = top + ph + 10; y < h; y++) {
		int text = 0;
		for (int x = 0; x < w && !text; x++) {
			const unsigned char *p = rgb + ((size_t)y * w + x) * 3;
			text = p[0] > 200 && p[1] > 200 && p[2] > 200;
		}
		lines += text && !was_text;
		was_text = text;
	}
	printf("canvas %dx%d picture %dx%d colours %zu top-share %zu text-lines %d\n", w, h, pw, ph, colours,
		longest * 100 / n, lines);
	return 0;
}
