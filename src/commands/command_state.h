// State of the console commands that outlives one line.
#pragma once

#include <cstdint>

namespace kx {

struct WatchedVariable {
    char name[64];
    char expected[64];
};

struct CommandState {
    // Relay of "kx_ypg_" lines: at most two per window.
    uint32_t relay_window_start = 0;
    int32_t relay_count = 0;

    // Console variables whose expected values KX_WATCH? shows. Nothing in the
    // module fills the list yet; the directive shows whatever is in it.
    static constexpr int kMaxWatched = 16;
    WatchedVariable watched[kMaxWatched] = {};
    int32_t watched_count = 0;

    // Configuration files: how many are being run (one inside another), and
    // how many the outermost load has run, nested ones included.
    int32_t configs_running = 0;
    int32_t configs_run = 0;
    bool configs_refused = false;  // the outermost load said it refused some

    // The request whose answer the player waits for ("" for none), and since when.
    char awaited_command[16] = {};
    uint32_t awaited_since = 0;

    // Where the line being run came from: true for a line the player typed
    // (the host says so with KX_LINE_TYPED), for the configuration files read
    // at start-up and for whatever those load. The settings that decide what
    // the module trusts change only from such lines.
    bool trusted_line = false;
};

// Runs what follows under the given origin and restores the one before.
class LineOrigin {
public:
    LineOrigin(CommandState& c, bool trusted) : c_(c), before_(c.trusted_line) { c_.trusted_line = trusted; }
    ~LineOrigin() { c_.trusted_line = before_; }
    LineOrigin(const LineOrigin&) = delete;
    LineOrigin& operator=(const LineOrigin&) = delete;

private:
    CommandState& c_;
    bool before_;
};

}  // namespace kx
