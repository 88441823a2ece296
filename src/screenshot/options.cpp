#include <cstdint>

#include "host/console.h"
#include "screenshot/slots.h"
#include "util/arg_list.h"
#include "util/text.h"

namespace kx {

void screenshot_options_command(Module& m, HostInterface*, char* argument) {
    ScreenshotOptions& o = m.settings.ss_options;
    ArgList args(argument, true);
    if (args.count() == 0) {
        console_print(m, 0, "Screenshots: W=%d, H=%d, X=%d%%, Y=%d%%, Srate=%d", o.width, o.height, o.x_percent,
                      o.y_percent, o.sample_rate);
        return;
    }
    // A missing word keeps its current value.
    int32_t v[5] = {o.width, o.height, o.x_percent, o.y_percent, o.sample_rate};
    for (int i = 0; i < 5 && i < args.count(); ++i) v[i] = parse_decimal(args.word(i));
    bool valid = v[0] >= 10 && v[1] >= 10 && v[2] >= 0 && v[2] <= 100 && v[3] >= 0 && v[3] <= 100 && v[4] >= 1 &&
                 v[4] <= 4;
    if (!valid) {
        console_print(m, 0, "Screenshot Options not changed - invalid value(s) specified");
        return;
    }
    o = ScreenshotOptions{v[0], v[1], v[2], v[3], v[4]};
    console_print(m, 0, "Screenshots: W=%d, H=%d, X=%d%%, Y=%d%%, Srate=%d", o.width, o.height, o.x_percent,
                  o.y_percent, o.sample_rate);
}

}  // namespace kx
