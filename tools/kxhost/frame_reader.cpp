/*
 * Computes a fixed test picture pixel by pixel, without storing a frame. frame_pixel paints in
 * layers, where a later layer overwrites an earlier one, so the order of its blocks decides what
 * lies in front. read_frame calls it for each pixel of a rectangle that lies within the frame.
 */
#include "frame_reader.h"

namespace kxhost {

void frame_pixel(int x, int y, unsigned char rgb[3]) {
    const int horizon = kFrameHeight * 3 / 5;
    if (y < horizon) {  // sky, darker towards the top
        rgb[0] = static_cast<unsigned char>(60 + y * 100 / horizon);
        rgb[1] = static_cast<unsigned char>(110 + y * 100 / horizon);
        rgb[2] = 230;
    } else {  // ground with a checker of fields
        // Fields are 64 by 32 pixels: at the horizon, row 288, x = 0 is dark and x = 64 is light.
        const bool dark = ((x / 64) + ((y - horizon) / 32)) % 2 == 0;
        rgb[0] = dark ? 70 : 95;
        rgb[1] = dark ? 130 : 160;
        rgb[2] = dark ? 50 : 60;
    }
    if (x >= 420 && x < 500 && y >= horizon - 90 && y < horizon) {  // a red crate on the horizon
        rgb[0] = 200;
        rgb[1] = 40;
        rgb[2] = 30;
    }
    const int cx = kFrameWidth / 2, cy = kFrameHeight / 2;  // white crosshair
    if ((x == cx && y > cy - 12 && y < cy + 12) || (y == cy && x > cx - 12 && x < cx + 12)) {
        rgb[0] = rgb[1] = rgb[2] = 255;
    }
    if (y >= kFrameHeight - 24 && x >= 16 && x < 216) {  // health bar
        rgb[0] = 240;
        rgb[1] = 200;
        rgb[2] = 20;
    }
}

void KX_CDECL read_frame(int x, int y, int width, int height, kx_word, kx_word, unsigned char* rgb) {
    if (rgb == nullptr || width <= 0 || height <= 0) return;
    for (int row = 0; row < height; ++row) {
        // With y = 0 and height = 480, row 0 of the output takes picture row 479.
        const int frame_y = y + height - 1 - row;  // bottom row first
        for (int column = 0; column < width; ++column) {
            // Rows are packed without padding, so a row starts at a multiple of width * 3 bytes.
            unsigned char* pixel = rgb + (size_t(row) * size_t(width) + size_t(column)) * 3;
            if (x + column < kFrameWidth && frame_y >= 0 && frame_y < kFrameHeight) {
                frame_pixel(x + column, frame_y, pixel);
            } else {
                pixel[0] = pixel[1] = pixel[2] = 0;
            }
        }
    }
}

}  // namespace kxhost
