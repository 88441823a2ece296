#include "screenshot/capture_parameters.h"

#include <algorithm>
#include <cstring>

#include "screenshot/surface_capture.h"
#include "util/arg_list.h"
#include "util/text.h"

namespace kx {

namespace {

// A signed decimal number: leading blanks and one sign allowed; stops at the
// first other character and saturates instead of overflowing.
int32_t parse_signed(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (value < INT32_MAX) value = value * 10 + (*text - '0');
    }
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(negative ? -value : value);
}

int32_t round_down_to_4(int32_t v) { return v - v % 4; }

}  // namespace

int32_t random_position(Module& m, int32_t percent) {
    if (percent >= 1 && percent <= 99) return percent;
    return m.random.next() % 99 + 1;
}

namespace {

// Words 2 to 6 of a server request, before any random draw.
struct RequestWords {
    int64_t width = kDefaultRequestWidth;
    int64_t height = kDefaultRequestHeight;
    int32_t x = 0, y = 0;
    int32_t sample_rate = 1;  // 1 to 4; 3 is drawn later
};

RequestWords read_request(const ScreenshotSlot& slot) {
    char request[sizeof slot.request];
    std::memcpy(request, slot.request, sizeof request);
    request[sizeof request - 1] = '\0';
    ArgList words(request, false);
    RequestWords r;
    if (words.count() > 2) r.width = parse_decimal(words.word(2));
    if (words.count() > 3) r.height = parse_decimal(words.word(3));
    if (r.width < kMinRequestSide) r.width = kMinRequestSide;
    if (r.height < kMinRequestSide) r.height = kMinRequestSide;
    r.x = parse_signed(words.word(4));
    r.y = parse_signed(words.word(5));
    r.sample_rate = std::clamp<int32_t>(parse_decimal(words.word(6)), 1, 4);
    return r;
}

// W and H shrunk until the image at sample rate s fits the server's budget.
void fit_pixel_budget(int64_t& w, int64_t& h, int32_t s) {
    while (w * h / (int64_t(s) * s) > kServerPixelBudget) {
        w = w * 15 / 16;
        h = h * 15 / 16;
    }
}

}  // namespace

CaptureParameters capture_parameters(Module& m, const ScreenshotSlot& slot) {
    CaptureParameters p;
    if (slot.request[0] == '\0') {
        const ScreenshotOptions& o = m.settings.ss_options;
        p = CaptureParameters{o.width, o.height, o.x_percent, o.y_percent, o.sample_rate,
                              {o.width, o.height, o.x_percent, o.y_percent}};
    } else {
        const RequestWords r = read_request(slot);
        int64_t w = r.width, h = r.height;
        p.requested[0] = int32_t(w), p.requested[1] = int32_t(h), p.requested[2] = r.x, p.requested[3] = r.y;
        p.x = random_position(m, r.x);
        p.y = random_position(m, r.y);
        int32_t s = r.sample_rate;
        if (s == 3) {
            s = m.random.next() % 3 + 1;
            if (s == 3) s = 4;
        }
        p.sample_rate = s;
        fit_pixel_budget(w, h, s);
        p.width = int32_t(w);
        p.height = int32_t(h);
    }
    p.width = round_down_to_4(p.width);
    p.height = round_down_to_4(p.height);
    return p;
}

int possible_capture_sizes(const Module& m, const ScreenshotSlot& slot, CaptureSize (&sizes)[3]) {
    if (slot.request[0] == '\0') {
        const ScreenshotOptions& o = m.settings.ss_options;
        sizes[0] = CaptureSize{round_down_to_4(o.width), round_down_to_4(o.height), valid_sample_rate(o.sample_rate)};
        return 1;
    }
    const RequestWords r = read_request(slot);
    const int32_t one[1] = {r.sample_rate}, drawn[3] = {1, 2, 4};
    const int32_t* rates = r.sample_rate == 3 ? drawn : one;
    const int count = r.sample_rate == 3 ? 3 : 1;
    for (int i = 0; i < count; ++i) {
        int64_t w = r.width, h = r.height;
        fit_pixel_budget(w, h, rates[i]);
        sizes[i] = CaptureSize{round_down_to_4(int32_t(w)), round_down_to_4(int32_t(h)), rates[i]};
    }
    return count;
}

}  // namespace kx
