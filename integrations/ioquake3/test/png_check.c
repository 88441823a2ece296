/*
 * Kestrix integration for ioquake3 (GPLv2 or later, see ../COPYING.txt).
 * Reads a screenshot PNG made by the module and says what it shows:
 *
 *   png_check FILE PICTURE_WIDTH PICTURE_HEIGHT
 *
 * prints "canvas WxH picture WxH colours N top-share P text-lines L": the
 * distinct colours of the picture (the game's frame, 10 pixels below the top
 * and centred), the share of its most frequent colour in percent, and the
 * overlay lines below it (groups of rows holding light pixels), then
 * "result R": the capture's result code that the module writes into the
 * description's first line (character 23), 0 when there is none. Exits 1
 * when the file cannot be read or the picture does not fit the canvas.
 */
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The result code in the PNG's tEXt chunk: keyword, NUL, then the lines. */
static int result_code(const char *path) {
	unsigned char head[8];
	int code = 0;
	FILE *f = fopen(path, "rb");
	if (!f || fread(head, 1, 8, f) != 8) {
		if (f) fclose(f);
		return 0;
	}
	while (fread(head, 1, 8, f) == 8) {
		unsigned long length = (unsigned long)head[0] << 24 | head[1] << 16 | head[2] << 8 | head[3];
		if (length > 65536) {
			break;
		}
		if (memcmp(head + 4, "tEXt", 4) == 0) {
			static unsigned char text[65536];
			unsigned long i;
			if (fread(text, 1, length, f) != length) {
				break;
			}
			for (i = 0; i < length && text[i]; i++) {
			}
			if (i + 1 + 23 < length) {
				code = text[i + 1 + 23];
			}
			break;
		}
		if (fseek(f, (long)length + 4, SEEK_CUR) != 0) {
			break;
		}
	}
	fclose(f);
	return code;
}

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
	printf("canvas %ux%u picture %dx%d colours %d top-share %d text-lines %d result %d\n", image.width, image.height,
		pw, ph, distinct, longest * 100 / n, lines, result_code(argv[1]));
	return 0;
}
