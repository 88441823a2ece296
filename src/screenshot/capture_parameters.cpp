#include "screenshot/capture_parameters.h"

#include <cstring>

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

CaptureParameters capture_parameters(Module& m, const ScreenshotSlot& slot) {
    CaptureParameters p;
    if (slot.request[0] == '\0') {
        const ScreenshotOptions& o = m.settings.ss_options;
        p = CaptureParameters{o.width, o.height, o.x_percent, o.y_percent, o.sample_rate,
                              {o.width, o.height, o.x_percent, o.y_percent}};
    } else {
        char request[sizeof slot.request];
        std::memcpy(request, slot.request, sizeof request);
        request[sizeof request - 1] = '\0';
        ArgList words(request, false);
        int64_t w = words.count() > 2 ? parse_decimal(words.word(2)) : kDefaultRequestWidth;
        int64_t h = words.count() > 3 ? parse_decimal(words.word(3)) : kDefaultRequestHeight;
        if (w < kMinRequestSide) w = kMinRequestSide;
        if (h < kMinRequestSide) h = kMinRequestSide;
        const int32_t x = parse_signed(words.word(4)), y = parse_signed(words.word(5));
        p.requested[0] = int32_t(w), p.requested[1] = int32_t(h), p.requested[2] = x, p.requested[3] = y;
        p.x = random_position(m, x);
        p.y = random_position(m, y);
        int32_t s = parse_decimal(words.word(6));
        if (s < 1) s = 1;
        if (s > 4) s = 4;
        if (s == 3) {
            s = m.random.next() % 3 + 1;
            if (s == 3) s = 4;
        }
        p.sample_rate = s;
        while (w * h / (int64_t(s) * s) > kServerPixelBudget) {
            w = w * 15 / 16;
            h = h * 15 / 16;
        }
        p.width = int32_t(w);
        p.height = int32_t(h);
    }
    p.width = round_down_to_4(p.width);
    p.height = round_down_to_4(p.height);
    return p;
}

}  // namespace kx
