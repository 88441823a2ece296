// The PNG files of screenshots, read back with libpng and taken apart chunk
// by chunk.
#include "screenshot/png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "kxpeer/screenshot_receiver.h"
#include "screenshot/canvas.h"
#include "screenshot/capture_parameters.h"
#include "screenshot/crc32.h"
#include "screenshot/overlay.h"
#include "screenshot/png_writer.h"
#include "screenshot_fixture.h"

namespace kx::test {
namespace {

uint32_t be32(const std::vector<uint8_t>& f, size_t at) {
    return uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3];
}

class PngTest : public ScreenshotTest {
protected:
    // A captured and composed screenshot of the scripted screen.
    ScreenshotSlot& composed(int w, int h, int s) {
        reset_screenshot_slots(m());
        m().settings.ss_options = ScreenshotOptions{w, h, 50, 50, s};
        screen(1024, 768, 32, ForegroundWindow{0, 0, 0, 1024, 768, kShowNormal});
        prepare_local_slot(m(), host.record(), "0");
        // The surface's probe, the image's memory, the capture, the composition.
        for (int i = 0; i < 40 && slot(0).state == kSlotCapture; ++i) {
            run_screenshot_slots(m(), host.record(), platform.tick());
        }
        EXPECT_EQ(slot(0).state, kSlotEncode);
        return slot(0);
    }
    static std::vector<uint8_t> png_of_image(const ScreenshotImage& img) {
        return std::vector<uint8_t>(img.work.begin(), img.work.begin() + img.file_size);
    }
    static void encode_all(ScreenshotImage& img, uint32_t slice = kEncodeSliceBytes) {
        EncodeProgress p = EncodeProgress::running;
        for (int i = 0; i < 100000 && p == EncodeProgress::running; ++i) p = encode_png(img, slice);
        ASSERT_EQ(p, EncodeProgress::done);
    }
};

TEST_F(PngTest, EveryFileDecodesToItsCanvasWithEveryChunkCrcRight) {
    for (int s : {1, 2}) {
        ScreenshotSlot& sl = composed(320, 240, s);
        ScreenshotImage& img = *sl.image;
        const std::vector<uint8_t> canvas(img.work.begin(), img.work.begin() + img.canvas_size);
        const int cw = img.canvas_width, ch = img.canvas_height;
        encode_all(img);
        const std::vector<uint8_t> file(img.work.begin(), img.work.begin() + img.file_size);
        std::ofstream(platform.root() + "/look.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));

        const std::vector<PngChunk> chunks = png_chunks(file);
        ASSERT_EQ(chunks.size(), 4u);
        const char* order[] = {"IHDR", "tEXt", "IDAT", "IEND"};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(chunks[i].type, order[i]);
            EXPECT_TRUE(chunks[i].crc_ok) << chunks[i].type;
        }
        EXPECT_EQ(chunks[3].offset + 12, file.size());

        const DecodedPng png = decode_png(file);
        ASSERT_TRUE(png.ok) << png.error;
        ASSERT_EQ(png.width, uint32_t(cw));
        ASSERT_EQ(png.height, uint32_t(ch));
        for (int y = 0; y < ch; ++y) {
            ASSERT_EQ(std::memcmp(png.pixel(0, uint32_t(y)), canvas.data() + size_t(y) * (3 * cw + 1) + 1, 3 * size_t(cw)), 0)
                << "row " << y;
        }
        ASSERT_EQ(png.texts.size(), 1u);
        EXPECT_EQ(png.texts[0].first, kPngTextKeyword);
        EXPECT_EQ(png.texts[0].second, img.description);
    }
}

TEST_F(PngTest, SlicesOfAnySizeDecodeToTheCanvas) {
    ScreenshotImage& img = *composed(320, 240, 1).image;
    const std::vector<uint8_t> canvas(img.work.begin(), img.work.begin() + img.canvas_size);
    const size_t row = 1 + 3 * size_t(img.canvas_width);
    for (uint32_t slice : {uint32_t(1), kEncodeSliceBytes, UINT32_MAX}) {
        img.work.assign(canvas.begin(), canvas.end());
        int calls = 0;
        for (EncodeProgress p = EncodeProgress::running; p == EncodeProgress::running; ++calls) p = encode_png(img, slice);
        // One call to prepare, then as many whole rows per call as make up the slice.
        const size_t per_call = (std::max<size_t>(std::min<size_t>(slice, canvas.size()), 1) + row - 1) / row;
        EXPECT_EQ(calls, 1 + int((size_t(img.canvas_height) + per_call - 1) / per_call)) << "slice " << slice;
        const DecodedPng png = decode_png(png_of_image(img));
        ASSERT_TRUE(png.ok) << png.error;
        for (int y = 0; y < img.canvas_height; ++y) {
            ASSERT_EQ(std::memcmp(png.pixel(0, uint32_t(y)), canvas.data() + size_t(y) * row + 1, row - 1), 0)
                << "slice " << slice << ", row " << y;
        }
    }
}

// A canvas of the given pixels as composition leaves it, for the encoder alone.
void set_canvas(ScreenshotImage& img, int w, int h, const std::vector<uint8_t>& rgb) {
    const size_t row = 1 + 3 * size_t(w);
    img.work.assign(row * size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        std::memcpy(img.work.data() + size_t(y) * row + 1, rgb.data() + size_t(y) * 3 * size_t(w), 3 * size_t(w));
    }
    img.canvas_width = w, img.canvas_height = h, img.canvas_size = uint32_t(row * size_t(h));
    img.description = "Image " + std::to_string(w) + "x" + std::to_string(h);
}

std::vector<uint8_t> read_gzip(const std::string& path) {
    std::vector<uint8_t> bytes;
    gzFile f = gzopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t chunk[65536];
    for (int n; (n = gzread(f, chunk, sizeof chunk)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    gzclose(f);
    return bytes;
}

// The real frames of the encoder's benchmark and shapes at the edges: every
// file decodes with libpng to exactly its pixels.
TEST(PngPixels, RealFramesAndEdgeShapesDecodeToTheirPixels) {
    struct Picture {
        std::string name;
        int w, h;
        std::vector<uint8_t> rgb;
    };
    std::vector<Picture> pictures;
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(KX_FRAMES_DIR)) {
        const std::string name = entry.path().filename().string();
        int w = 0, h = 0;
        if (!name.ends_with(".rgb.gz") || std::sscanf(name.c_str() + name.rfind('_') + 1, "%dx%d", &w, &h) != 2) continue;
        pictures.push_back({name, w, h, read_gzip(entry.path().string())});
        ASSERT_EQ(pictures.back().rgb.size(), 3 * size_t(w) * size_t(h)) << name;
    }
    EXPECT_GE(pictures.size(), 5u);
    uint32_t seed = 1;
    const auto random = [&seed](int w, int h) {
        std::vector<uint8_t> v(3 * size_t(w) * size_t(h));
        for (uint8_t& b : v) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
        return v;
    };
    const auto same = [](int w, int h) { return std::vector<uint8_t>(3 * size_t(w) * size_t(h), 0x5C); };
    pictures.push_back({"1x1", 1, 1, random(1, 1)});
    pictures.push_back({"one row", 1000, 1, random(1000, 1)});
    pictures.push_back({"one column", 1, 300, random(1, 300)});
    pictures.push_back({"37x23 random", 37, 23, random(37, 23)});
    pictures.push_back({"5x301 random", 5, 301, random(5, 301)});
    pictures.push_back({"211x150 random", 211, 150, random(211, 150)});
    pictures.push_back({"641x3 all the same", 641, 3, same(641, 3)});
    pictures.push_back({"1024x768 all the same", 1024, 768, same(1024, 768)});
    for (const Picture& p : pictures) {
        ScreenshotImage img;
        set_canvas(img, p.w, p.h, p.rgb);
        EncodeProgress r = EncodeProgress::running;
        for (int i = 0; i < 100000 && r == EncodeProgress::running; ++i) r = encode_png(img);
        ASSERT_EQ(r, EncodeProgress::done) << p.name;
        const DecodedPng png = decode_png(std::vector<uint8_t>(img.work.begin(), img.work.begin() + img.file_size));
        ASSERT_TRUE(png.ok) << p.name << ": " << png.error;
        ASSERT_EQ(png.width, uint32_t(p.w)) << p.name;
        ASSERT_EQ(png.height, uint32_t(p.h)) << p.name;
        EXPECT_EQ(png.rgb, p.rgb) << p.name;
    }
}

TEST_F(PngTest, RowsCarryTheFilterThatSuitsThem) {
    // Rows of the test picture change by a fixed step from pixel to pixel
    // and from row to row, so any of sub, up, average and Paeth leaves them
    // far smaller than none.
    ScreenshotImage& img = *composed(320, 240, 1).image;
    const int ch = img.canvas_height, top = img.margin_top;
    encode_all(img);
    const std::vector<uint8_t> file = png_of_image(img);
    const std::vector<PngChunk> chunks = png_chunks(file);
    ASSERT_EQ(chunks[2].type, "IDAT");
    const size_t row = 1 + 3 * size_t(img.canvas_width);
    std::vector<uint8_t> raw(size_t(ch) * row);
    uLongf n = uLongf(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &n, file.data() + chunks[2].offset + 8, chunks[2].length), Z_OK);
    ASSERT_EQ(n, raw.size());
    for (int y = 0; y < ch; ++y) EXPECT_LE(raw[size_t(y) * row], 4) << "row " << y;
    for (int y = top; y < top + 240; ++y) EXPECT_NE(raw[size_t(y) * row], 0) << "picture row " << y;
}

// The largest PNG the module sends a game server: a picture that does not
// compress, at the server's pixel budget, wide and tall. Only its pixels
// resist deflate, so the file stays far below what the server's receiver
// takes, however tall the frame and text around them.
TEST_F(PngTest, NoiseAtTheServerPixelBudgetStaysFarBelowTheReceiversLimit) {
    const auto noise = [](int x, int y) {
        uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
        h ^= h >> 13;
        h *= 0x5BD1E995u;
        h ^= h >> 15;
        return Rgb{uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16)};
    };
    for (const auto& [w, h] : {std::pair{328, 248}, std::pair{12, 6832}}) {
        ASSERT_LE(int64_t(w) * h, kServerPixelBudget);
        reset_screenshot_slots(m());
        m().settings.ss_options = ScreenshotOptions{w, h, 50, 50, 1};
        platform.set_surface(picture_surface(w, h, 32, 0, noise));
        platform.set_foreground(ForegroundWindow{m().process_id, 0, 0, w, h, kShowNormal});
        open_surface(m());
        track_foreground(m(), m().process_id);
        prepare_local_slot(m(), host.record(), "0");
        // The image's memory grows a piece per pass before the capture.
        for (int i = 0; i < 100 && slot(0).state == kSlotCapture; ++i) {
            run_screenshot_slots(m(), host.record(), platform.tick());
        }
        ASSERT_EQ(slot(0).state, kSlotEncode);
        ScreenshotImage& img = *slot(0).image;
        encode_all(img);
        EXPECT_GT(img.file_size, uint32_t(3 * w * h));  // the pixels did not compress
        EXPECT_LT(uint64_t(img.file_size) * 2, peer::kMaxScreenshotFile) << w << "x" << h << ": " << img.file_size;
    }
}

TEST(PngLayout, ChunksSitWhereTheFormatSays) {
    const std::string description(40, 'd');
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    std::vector<uint8_t> file(png_file_size(description.size(), data.size()));
    ASSERT_EQ(write_png(file.data(), data.data(), data.size(), 340, 346, description), file.size());
    EXPECT_EQ(file.size(), 77u + 40 + 5);
    const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    EXPECT_EQ(std::memcmp(file.data(), signature, 8), 0);
    EXPECT_EQ(be32(file, 8), 13u);
    EXPECT_EQ(be32(file, 16), 340u);
    EXPECT_EQ(be32(file, 20), 346u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 24, file.begin() + 29), (std::vector<uint8_t>{8, 2, 0, 0, 0}));
    EXPECT_EQ(be32(file, 29), crc32_of(file.data() + 12, 17));
    EXPECT_EQ(be32(file, 33), 48u);  // a 40-character description
    EXPECT_EQ(std::string(file.begin() + 37, file.begin() + 49), std::string("tEXtKestrix\0", 12));
    EXPECT_EQ(be32(file, 49 + 40), crc32_of(file.data() + 37, 12 + 40));
    EXPECT_EQ(be32(file, 53 + 40), 5u);
    EXPECT_EQ(std::string(file.begin() + 57 + 40, file.begin() + 61 + 40), "IDAT");
    EXPECT_EQ(be32(file, 65 + 40 + 5), 0u);
    EXPECT_EQ(std::string(file.begin() + 69 + 45, file.begin() + 73 + 45), "IEND");
    EXPECT_EQ(be32(file, 73 + 45), 0xAE426082u);  // the CRC of "IEND", the same in every file
}

TEST(Crc32, MatchesThePngDefinition) {
    const char* check = "123456789";
    EXPECT_EQ(crc32_of(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
    const uint8_t part[] = {'1', '2', '3'};
    EXPECT_EQ(crc32_of(reinterpret_cast<const uint8_t*>(check) + 3, 6, crc32_of(part, 3)), 0xCBF43926u);
    std::vector<uint8_t> bytes(5000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 131 + 7);
    EXPECT_EQ(crc32_of(bytes.data(), bytes.size()), uint32_t(crc32(0, bytes.data(), uInt(bytes.size()))));
}

}  // namespace
}  // namespace kx::test
