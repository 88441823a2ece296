// Cost of turning a captured screenshot into its PNG file (composition with
// the overlay, then deflate and the file's layout) beside libpng encoding
// the same canvas at its default settings.
// Run: build/release/bench/kx_bench --benchmark_filter=Encode
// EncodeRatio reports the module's time and file size as fractions of
// libpng's (time_ratio, size_ratio).
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>
#ifdef KX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/module.h"
#include "platform/fake/fake_platform.h"
#include "screenshot/canvas.h"
#include "screenshot/capture.h"
#include "screenshot/overlay.h"
#include "screenshot/png_encoder.h"
#include "screenshot/slots.h"
#include "screenshot/surface_capture.h"
#include "support/fake_host.h"

namespace {

using kx::ScreenshotImage;

// A game's picture: a sky that darkens upwards, a ground of fields, a crate.
void game_pixel(int x, int y, int height, uint8_t rgb[3]) {
    const int horizon = height * 3 / 5;
    if (y < horizon) {
        rgb[0] = uint8_t(60 + y * 100 / horizon), rgb[1] = uint8_t(110 + y * 100 / horizon), rgb[2] = 230;
    } else {
        const bool dark = ((x / 64) + ((y - horizon) / 32)) % 2 == 0;
        rgb[0] = dark ? 70 : 95, rgb[1] = dark ? 130 : 160, rgb[2] = dark ? 50 : 60;
        // Texture: a little noise, as a game's ground has.
        const uint32_t h = (uint32_t(x) * 2654435761u) ^ (uint32_t(y) * 2246822519u);
        rgb[0] = uint8_t(rgb[0] + (h >> 13) % 12), rgb[1] = uint8_t(rgb[1] + (h >> 17) % 12);
    }
    if (x % 200 > 120 && x % 200 < 180 && y > horizon - 60 && y < horizon) rgb[0] = 200, rgb[1] = 40, rgb[2] = 30;
}

// A captured image of the size a screenshot request gives, ready to compose.
struct Captured {
    kx::FakePlatform platform;
    kx::test::FakeHost host;
    kx::Module m{platform};
    ScreenshotImage image;
    kx::ScreenshotSlot slot;

    Captured(int width, int height) {
        m.host = host.record();
        m.process_id = 1;
        kx::FakePlatform::Surface s = kx::FakePlatform::make_surface(1024, 768, 32);
        for (int y = 0; y < 768; ++y) {
            for (int x = 0; x < 1024; ++x) {
                uint8_t rgb[3];
                game_pixel(x, y, 768, rgb);
                uint8_t* p = s.bytes.data() + size_t(y) * size_t(s.pitch) + size_t(x) * 4;
                p[0] = rgb[2], p[1] = rgb[1], p[2] = rgb[0];
            }
        }
        platform.set_surface(s);
        platform.set_foreground(kx::ForegroundWindow{1, 0, 0, 1024, 768, kx::kShowNormal});
        kx::open_surface(m);
        kx::track_foreground(m, 1);
        char message[kx::kCaptureMessageSize] = {};
        kx::capture_surface(m, image, width, height, 50, 50, 1, message);
    }

    // A frame the game drew: raw RGB rows, the top row first, as the capture
    // would have turned them into its image.
    Captured(const std::vector<uint8_t>& rgb, int width, int height) {
        m.host = host.record();
        m.process_id = 1;
        const size_t row = 1 + 3 * size_t(width);
        image.rows.assign(row * size_t(height), 0);
        for (int y = 0; y < height; ++y) {
            std::memcpy(image.rows.data() + size_t(y) * row + 1, rgb.data() + size_t(y) * 3 * size_t(width),
                        3 * size_t(width));
        }
        image.width = width, image.height = height, image.sample_rate = 1, image.captured = true;
    }

    // Composes a fresh copy of the capture; the canvas is then in slot.image->work.
    void compose() {
        slot.image = std::make_unique<ScreenshotImage>();
        ScreenshotImage& copy = *slot.image;
        // Reserved as the capture reserves it, so that the canvas is framed in place.
        copy.rows.reserve(size_t(kx::rows_room(image.width / image.sample_rate, image.height / image.sample_rate)));
        copy.rows.assign(image.rows.begin(), image.rows.end());
        copy.width = image.width, copy.height = image.height, copy.sample_rate = image.sample_rate;
        kx::compose_screenshot(m, host.record(), slot, kx::kCapturedSurface, "");
    }
};

struct PngBuffer {
    std::vector<uint8_t> bytes;
};

void write_to_buffer(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<PngBuffer*>(png_get_io_ptr(png));
    out->bytes.insert(out->bytes.end(), data, data + length);
}
void flush_nothing(png_structp) {}

// libpng at its defaults: adaptive filters, zlib's default level.
size_t libpng_encode(const ScreenshotImage& canvas) {
    PngBuffer out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(png, &out, write_to_buffer, flush_nothing);
    png_set_IHDR(png, info, uint32_t(canvas.canvas_width), uint32_t(canvas.canvas_height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Kestrix");
    text.text = const_cast<char*>(canvas.description.c_str());
    png_set_text(png, info, &text, 1);
    png_write_info(png, info);
    const size_t row = 1 + 3 * size_t(canvas.canvas_width);
    for (int y = 0; y < canvas.canvas_height; ++y) png_write_row(png, canvas.work.data() + size_t(y) * row + 1);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out.bytes.size();
}

size_t module_encode(Captured& c) {
    c.compose();
    while (kx::encode_png(*c.slot.image) == kx::EncodeProgress::running) {
    }
    return c.slot.image->file_size;
}

const int kSizes[2][2] = {{320, 240}, {640, 480}};

void EncodeModule(benchmark::State& state) {
    Captured c(kSizes[state.range(0)][0], kSizes[state.range(0)][1]);
    size_t bytes = 0;
    for (auto _ : state) bytes = module_encode(c);
    state.counters["file_bytes"] = double(bytes);
    state.SetLabel(state.range(0) == 0 ? "server 320x240" : "local 640x480");
}
BENCHMARK(EncodeModule)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void EncodeLibpng(benchmark::State& state) {
    Captured c(kSizes[state.range(0)][0], kSizes[state.range(0)][1]);
    c.compose();
    size_t bytes = 0;
    for (auto _ : state) bytes = libpng_encode(*c.slot.image);
    state.counters["file_bytes"] = double(bytes);
    state.SetLabel(state.range(0) == 0 ? "server 320x240" : "local 640x480");
}
BENCHMARK(EncodeLibpng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The calling thread's processor time, so that other load on the machine
// does not count.
struct ThreadClock {
    using duration = std::chrono::nanoseconds;
    static std::chrono::time_point<ThreadClock, duration> now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::time_point<ThreadClock, duration>(duration(int64_t(t.tv_sec) * 1000000000 + t.tv_nsec));
    }
};

// Both in turn on the same canvas; the ratios are the module's over libpng's.
void EncodeRatio(benchmark::State& state) {
    using Clock = ThreadClock;
    Captured c(kSizes[state.range(0)][0], kSizes[state.range(0)][1]);
    ThreadClock::duration module_time{}, libpng_time{};
    size_t module_bytes = 0, libpng_bytes = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        module_bytes = module_encode(c);
        const auto t1 = Clock::now();
        // libpng gets the canvas the module just composed (before encoding it was
        // replaced by the file), so compose again outside the timing.
        state.PauseTiming();
        c.compose();
        state.ResumeTiming();
        const auto t2 = Clock::now();
        libpng_bytes = libpng_encode(*c.slot.image);
        const auto t3 = Clock::now();
        module_time += t1 - t0;
        libpng_time += t3 - t2;
    }
    state.counters["time_ratio"] = double(module_time.count()) / double(libpng_time.count());
    state.counters["size_ratio"] = double(module_bytes) / double(libpng_bytes);
    state.counters["module_ms"] =
        std::chrono::duration<double, std::milli>(module_time).count() / double(state.iterations());
    state.counters["libpng_ms"] =
        std::chrono::duration<double, std::milli>(libpng_time).count() / double(state.iterations());
    state.SetLabel(state.range(0) == 0 ? "server 320x240" : "local 640x480");
}
BENCHMARK(EncodeRatio)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

#ifdef KX_HAVE_LIBDEFLATE
// The second reference: every canvas row with the up filter, the whole
// canvas as one zlib stream by libdeflate at level 1, and the file's chunks.
size_t libdeflate_encode(const ScreenshotImage& canvas, libdeflate_compressor* compressor,
                         std::vector<uint8_t>& filtered, std::vector<uint8_t>& out) {
    const size_t row = 1 + 3 * size_t(canvas.canvas_width);
    filtered.resize(canvas.canvas_size);
    for (int y = 0; y < canvas.canvas_height; ++y) {
        const uint8_t* r = canvas.work.data() + size_t(y) * row;
        uint8_t* f = filtered.data() + size_t(y) * row;
        f[0] = 2;
        if (y == 0) {
            std::memcpy(f + 1, r + 1, row - 1);
        } else {
            for (size_t i = 1; i < row; ++i) f[i] = uint8_t(r[i] - r[i - row]);
        }
    }
    out.resize(libdeflate_zlib_compress_bound(compressor, filtered.size()));
    const size_t n = libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(), out.data(), out.size());
    return n + canvas.description.size() + 77;
}
#endif

// Real frames (bench/frames/*.rgb.gz, cut from the game tests'
// screenshots): the module's composition and encoding beside libpng at its
// defaults (and libdeflate at level 1), each on the same composed canvas.
std::vector<uint8_t> read_frame(const std::string& path) {
    std::vector<uint8_t> bytes;
    gzFile f = gzopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t chunk[65536];
    for (int n; (n = gzread(f, chunk, sizeof chunk)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    gzclose(f);
    return bytes;
}

void RealFrameRatio(benchmark::State& state, const std::string& path, int width, int height) {
    using Clock = ThreadClock;
    const std::vector<uint8_t> rgb = read_frame(path);
    if (rgb.size() != 3 * size_t(width) * size_t(height)) {
        state.SkipWithError("the frame file does not hold its size");
        return;
    }
    Captured c(rgb, width, height);
    ThreadClock::duration module_time{}, libpng_time{}, deflate_time{};
    size_t module_bytes = 0, libpng_bytes = 0, deflate_bytes = 0;
#ifdef KX_HAVE_LIBDEFLATE
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
    std::vector<uint8_t> filtered, out;
#endif
    for (auto _ : state) {
        const auto t0 = Clock::now();
        module_bytes = module_encode(c);
        const auto t1 = Clock::now();
        state.PauseTiming();
        c.compose();
        state.ResumeTiming();
        const auto t2 = Clock::now();
        libpng_bytes = libpng_encode(*c.slot.image);
        const auto t3 = Clock::now();
        module_time += t1 - t0;
        libpng_time += t3 - t2;
#ifdef KX_HAVE_LIBDEFLATE
        const auto t4 = Clock::now();
        deflate_bytes = libdeflate_encode(*c.slot.image, compressor, filtered, out);
        deflate_time += Clock::now() - t4;
#endif
    }
#ifdef KX_HAVE_LIBDEFLATE
    libdeflate_free_compressor(compressor);
    state.counters["deflate1_time_ratio"] = double(deflate_time.count()) / double(libpng_time.count());
    state.counters["deflate1_size_ratio"] = double(deflate_bytes) / double(libpng_bytes);
#endif
    state.counters["time_ratio"] = double(module_time.count()) / double(libpng_time.count());
    state.counters["size_ratio"] = double(module_bytes) / double(libpng_bytes);
    state.counters["module_ms"] =
        std::chrono::duration<double, std::milli>(module_time).count() / double(state.iterations());
    state.counters["libpng_ms"] =
        std::chrono::duration<double, std::milli>(libpng_time).count() / double(state.iterations());
    state.counters["module_bytes"] = double(module_bytes);
    state.counters["libpng_bytes"] = double(libpng_bytes);
}

// One benchmark per frame file, named after it; its size is in its name
// (NAME_WxH.rgb.gz).
const bool kRealFramesRegistered = [] {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(KX_FRAMES_DIR, error)) {
        if (entry.path().string().ends_with(".rgb.gz")) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        int width = 0, height = 0;
        const size_t at = name.rfind('_');
        if (at == std::string::npos || std::sscanf(name.c_str() + at + 1, "%dx%d", &width, &height) != 2) continue;
        benchmark::RegisterBenchmark(("RealFrameRatio/" + name.substr(0, name.size() - 7)).c_str(), RealFrameRatio,
                                     file.string(), width, height)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
