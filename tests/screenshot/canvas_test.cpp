#include "screenshot/canvas.h"

#include <string>

#include "screenshot/fonts.h"
#include "screenshot/overlay.h"
#include "screenshot_fixture.h"

namespace kx::test {
namespace {

class CanvasTest : public ScreenshotTest {
protected:
    // A slot whose capture gave width x height at sample rate s, with the
    // test picture in its image rows.
    ScreenshotImage& captured(int width, int height, int s) {
        ScreenshotSlot& sl = slot(0);
        sl.image = std::make_unique<ScreenshotImage>();
        ScreenshotImage& img = *sl.image;
        img.width = width, img.height = height, img.sample_rate = uint8_t(s);
        const int iw = width / s, ih = height / s;
        img.rows.assign(size_t(ih) * (1 + 3 * size_t(iw)), 0);
        for (int k = 0; k < ih; ++k) {
            for (int i = 0; i < iw; ++i) {
                const Rgb c = test_picture(i, k);
                std::copy(c.begin(), c.end(), img.rows.begin() + k * (1 + 3 * iw) + 1 + 3 * i);
            }
        }
        return img;
    }
    Rgb canvas(const ScreenshotImage& img, int x, int y) {
        const uint8_t* p = img.work.data() + size_t(y) * (1 + 3 * size_t(img.canvas_width)) + 1 + 3 * size_t(x);
        return {p[0], p[1], p[2]};
    }
    static constexpr Rgb kGrey{kFrameGrey, kFrameGrey, kFrameGrey};
    static constexpr Rgb kBlack{0, 0, 0};
};

TEST_F(CanvasTest, Geometry) {
    struct Case {
        int w, h, s;
        std::string message;
        int canvas_width, canvas_height, image_width, image_height, margin;
    } cases[] = {
        {320, 240, 1, "", 340, 346, 320, 240, 10},
        {320, 240, 1, std::string(60, 'x'), 510, 346, 320, 240, 95},
        {640, 480, 4, "", 294, 226, 160, 120, 67},  // 33-character lines
        {3, 2, 4, "", 295, 107, 1, 1, 147},  // an image is at least one pixel; 33-character lines
    };
    for (const Case& c : cases) {
        ScreenshotImage& img = captured(c.w, c.h, c.s);
        ASSERT_TRUE(compose_screenshot(m(), host.record(), slot(0), kCapturedSurface, c.message.c_str()));
        SCOPED_TRACE(img.description);
        EXPECT_EQ(img.canvas_width, c.canvas_width);
        EXPECT_EQ(img.canvas_height, c.canvas_height);
        EXPECT_EQ(img.image_width, c.image_width);
        EXPECT_EQ(img.image_height, c.image_height);
        EXPECT_EQ(img.margin_left, c.margin);
        EXPECT_EQ(img.margin_right, c.margin);
        EXPECT_EQ(img.margin_top, 10);
        EXPECT_EQ(img.margin_bottom, 96);
        EXPECT_EQ(img.canvas_size, uint32_t(c.canvas_height * (3 * c.canvas_width + 1)));
        EXPECT_EQ(img.work.size(), img.canvas_size);
    }
}

TEST_F(CanvasTest, FrameLinesPictureAndText) {
    ScreenshotImage& img = captured(64, 40, 1);
    ASSERT_TRUE(compose_screenshot(m(), host.record(), slot(0), kCapturedSurface, "A\t \xB1"));
    const int cw = img.canvas_width, ch = img.canvas_height, top = img.margin_top, left = img.margin_left;
    for (int x = 0; x < cw; ++x) {
        ASSERT_EQ(canvas(img, x, 0), kGrey);
        ASSERT_EQ(canvas(img, x, top + 40 + 9), kGrey);
        ASSERT_EQ(canvas(img, x, ch - 1), kGrey);
    }
    for (int y = 1; y < ch - 1; ++y) {
        ASSERT_EQ(canvas(img, 0, y), kGrey);
        ASSERT_EQ(canvas(img, cw - 1, y), kGrey);
        if (y != top + 40 + 9) {
            ASSERT_EQ(canvas(img, 1, y), kBlack);
        }
    }
    for (int k = 0; k < 40; ++k) {
        for (int i = 0; i < 64; ++i) ASSERT_EQ(canvas(img, left + i, top + k), test_picture(i, k));
    }
    EXPECT_EQ(canvas(img, left - 1, top), kBlack);
    EXPECT_EQ(canvas(img, left + 64, top), kBlack);
    for (size_t y = 0; y < size_t(ch); ++y) EXPECT_EQ(img.work[y * (1 + 3 * size_t(cw))], 0) << "filter byte";

    // Line 5: 'A', a tab as the digits 0 over 9, a blank cell, 0xB1 as B over 1.
    const int row = top + 40 + 8 + 13 * 5;
    auto cell_matches = [&](int x, const uint8_t* mask, int rows, int first_row) {
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < 7; ++c) {
                const uint8_t v = mask[r * 7 + c];
                if (canvas(img, x + c, first_row + r) != (Rgb{v, v, v})) return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(cell_matches(15, glyph_mask('A'), 11, row));
    EXPECT_TRUE(cell_matches(23, hex_glyph_mask(0), 5, row));
    EXPECT_TRUE(cell_matches(23, hex_glyph_mask(9), 5, row + 6));
    EXPECT_TRUE(cell_matches(31, glyph_mask(' '), 11, row));
    EXPECT_TRUE(cell_matches(39, hex_glyph_mask(0xB), 5, row));
    EXPECT_TRUE(cell_matches(39, hex_glyph_mask(1), 5, row + 6));
    EXPECT_EQ(canvas(img, 17, row), kBlack);  // the A's top row is blank, its arch starts below
    EXPECT_EQ(canvas(img, 17, row + 1), (Rgb{255, 255, 255}));
    EXPECT_EQ(canvas(img, 16, row + 1), kBlack);
}

TEST_F(CanvasTest, FailedCaptureLeavesThePictureBlackAndSaysWhy) {
    ScreenshotImage& img = captured(64, 40, 1);
    ASSERT_TRUE(compose_screenshot(m(), host.record(), slot(0), kCaptureFailed, "Screen capture: no display surface"));
    EXPECT_EQ(canvas(img, img.margin_left, img.margin_top), kBlack);
    EXPECT_NE(img.description.find("no display surface\n"), std::string::npos);
}

TEST_F(CanvasTest, DescriptionJoinsTheFiveLines) {
    host.cvars["name"] = "Rook";
    host.cvars["version"] = "Quest 1.2";
    ScreenshotImage& img = captured(64, 40, 2);
    ASSERT_TRUE(compose_screenshot(m(), host.record(), slot(0), kCapturedSurface, ""));
    const std::string& d = img.description;
    EXPECT_EQ(std::count(d.begin(), d.end(), '\n'), 5);
    EXPECT_EQ(d.back(), '\n');
    EXPECT_EQ(d.substr(0, 13), "KXC Quest 1.2");
    EXPECT_EQ(uint8_t(d[kResultCodeColumn]), kCapturedSurface);
    EXPECT_NE(d.find("Rook\n"), std::string::npos);
    EXPECT_NE(d.find("\nImage 32x20 S=2\n"), std::string::npos);
    EXPECT_NE(d.find("\nPlayer: "), std::string::npos);
}

}  // namespace
}  // namespace kx::test
