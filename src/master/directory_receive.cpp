#include <cstring>
#include <memory>
#include <new>

#include "host/console.h"
#include "host/home_files.h"
#include "master/directory.h"
#include "master/directory_merge.h"
#include "master/directory_text.h"
#include "util/ticks.h"

namespace kx {

void receive_directory_data(Module& m, int length, const uint8_t* data) {
    if (data == nullptr || length < 0) length = 0;
    // Only the first kMaxDirectoryData bytes are read, so only they are
    // unscrambled, in a copy: the router's buffer stays as it came.
    char text[kMaxDirectoryData + 1];
    const size_t n = size_t(length < kMaxDirectoryData ? length : kMaxDirectoryData);
    if (n > 0) std::memcpy(text, data, n);
    text[n] = '\0';
    const size_t tag_length = std::strlen(m.random_tag);
    if (tag_length > 0) {
        for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>(text[i] ^ m.random_tag[i % tag_length]);
    }

    std::unique_ptr<Directory> parsed(new (std::nothrow) Directory());
    if (!parsed) return;
    if (const char* error = parse_directory(m, text, std::strlen(text) + 1, *parsed)) {
        console_print(m, 1, "%s", error);
        return;
    }
    const MergeOutcome outcome = merge_parsed_directory(m, *parsed);
    if (outcome.conflict) return;
    const uint32_t now = m.platform.tick();
    MasterState& master = m.master;
    if (!master.update_notice_shown || elapsed_ticks(now, master.update_notice_tick) > int32_t(kUpdateNoticeIntervalMs)) {
        print_update_notice(m);
        master.update_notice_shown = true;
        master.update_notice_tick = now;
    }
    if (outcome.changed) write_directory(m, home_file(m, kDirectoryFileName), master.directory);
}

}  // namespace kx
