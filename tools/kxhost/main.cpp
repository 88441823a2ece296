// kxhost: the reference host. It loads the Kestrix client module, fills a
// HostInterface, answers the module's callbacks from a small game console,
// carries the module's packets over its game connection (UDP) and calls `ca`
// once per frame. Lines typed on standard input are console lines: "kx_..."
// lines go to the module, marked as typed by the player (KX_LINE_TYPED), the
// rest are the host's own commands. Text the module has the host run
// (Cmd_Exec) goes the same way but unmarked.
//
//   kxhost --module ./kxcl.so [--home DIR] [--game-folder DIR] [--config FILE]
//          [--connect ADDR:PORT] [--frames N] [--fps N] [--load-library PATH]
//
// --game-folder names the game's installation to the module
// (KX_SVC_GAME_FOLDER), the one folder whose files a server may reach;
// without it the host does not answer, and the module judges its current
// directory.
//
// --load-library loads one more library into the game's process before the
// module starts, as a player's cheat or overlay would be (the protection
// scans' tests load testing/cheat with it).
//
// Host commands: connect ADDR:PORT, disconnect, set NAME VALUE, bind KEY CMD,
// exec FILE, echo TEXT, wait MS (pauses reading input: for scripts), quit.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "console_vars.h"
#include "frame_reader.h"
#include "host_os.h"
#include "kestrix/host.h"

namespace kxhost {

namespace {

constexpr int kServiceBufferSize = 256;  // the module's buffers: 255 characters and the NUL
constexpr const char kControlPrefix[] = "\xFF\xFF\xFF\xFF";

// The one game of this process. Host callbacks are plain C functions, so
// they reach it through this pointer.
struct Game {
    HostInterface record{};
    kx_ca_fn ca = nullptr;
    kx_cb_fn cb = nullptr;
    Console console;
    std::string server_address;  // dotted, while connecting or connected
    int server_port = 0;
    bool connected = false;
    uint64_t next_connect_attempt = 0;
    uint64_t wait_until = 0;
    bool quit = false;
    std::string line;  // console input being typed
    std::string game_folder;  // empty: not named
    int last_new_module_ready = 0;
};
Game* game = nullptr;

void copy_out(char* buffer, const std::string& text) {
    std::snprintf(buffer, kServiceBufferSize, "%s", text.c_str());
}

void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::printf("[host] ");
    std::vprintf(format, args);
    std::printf("\n");
    std::fflush(stdout);
    va_end(args);
}

// ---- callbacks the module calls ----

kx_word KX_CDECL host_service(int code, char* buffer) {
    Console& console = game->console;
    switch (code) {
        case KX_SVC_CVAR:
        case KX_SVC_CVAR_BUILT: {
            const ConsoleVar* v = console.find(buffer);
            if (v == nullptr) return 1;
            copy_out(buffer, v->value);
            return 0;
        }
        case KX_SVC_SERVER_ADDRESS:
            copy_out(buffer, game->connected ? game->server_address + ":" + std::to_string(game->server_port) : "");
            return 0;
        case KX_SVC_FIND_BINDING: {
            int start = 0;
            int used = 0;
            if (std::sscanf(buffer, "%d %n", &start, &used) < 1) return 1;
            const int key = console.find_binding(start, buffer + used);
            if (key < 0) return 1;
            copy_out(buffer, std::to_string(key));
            return 0;
        }
        case KX_SVC_KEY_BINDING:
        case KX_SVC_KEY_NAME: {
            const KeyBinding* b = console.binding(std::atoi(buffer));
            copy_out(buffer, b == nullptr ? "" : code == KX_SVC_KEY_BINDING ? b->command : b->name);
            return 0;
        }
        case KX_SVC_CVAR_SEARCH: {
            std::string found;
            const bool more = console.search_next(buffer, found);
            copy_out(buffer, more ? found : "");
            return more ? 0 : 1;
        }
        case KX_SVC_CVAR_WALK:
        case KX_SVC_CVAR_CHANGED: {
            const ConsoleVar* v = console.walk_next(code == KX_SVC_CVAR_CHANGED);
            if (v == nullptr) return 0;
            copy_out(buffer, code == KX_SVC_CVAR_WALK ? std::to_string(v->flags) : v->value);
            return reinterpret_cast<kx_word>(v->name.c_str());
        }
        case KX_SVC_DIAG_A:
        case KX_SVC_DIAG_B:
            copy_out(buffer, "reference host: no diagnostics");
            return 0;
        case KX_SVC_TIMED_REPORT:
            buffer[0] = '\0';
            return 0;
        case KX_SVC_GAME_FOLDER:
            copy_out(buffer, game->game_folder);
            return game->game_folder.empty() ? 1 : 0;
        case KX_SVC_HOST_LIST:
            // One player: this one.
            if (std::atoi(buffer) == 0) {
                const ConsoleVar* name = console.find("name");
                copy_out(buffer, "0 " + (name ? name->value : std::string("Player")));
            } else {
                buffer[0] = '\0';
            }
            return 0;
        default:
            buffer[0] = '\0';
            return 1;
    }
}

// typed: the line came from standard input (the player's console), not
// from text the module or a server had the host run.
void run_line(const std::string& line, bool typed);

void KX_CDECL host_action(const char* name, const char* argument) {
    const std::string what = name ? name : "";
    const std::string text = argument ? argument : "";
    if (what == "set_cl_kestrix") {
        game->console.set("cl_kestrix", text);
    } else if (what == "Cmd_Exec") {
        size_t start = 0;
        while (start <= text.size()) {  // console text: lines or ';'-separated commands
            const size_t end = text.find_first_of(";\n", start);
            run_line(text.substr(start, end == std::string::npos ? std::string::npos : end - start), false);
            if (end == std::string::npos) break;
            start = end + 1;
        }
    } else {
        say("module asked for host action %s(%s)", what.c_str(), text.c_str());
    }
}

void KX_CDECL host_print(const char* text, int) {
    // The label without the quiet marker, which only a Quake 3 console reads.
    const char* prefix = kx_console_label(game->record.console_prefix);
    std::printf("%s: %s\n", prefix[0] ? prefix : "module", text ? text : "");
    std::fflush(stdout);
}

void KX_CDECL host_send(int length, const void* data) {
    if (game->connected && length > 0) os::udp_send(game->server_address.c_str(), game->server_port, data, length);
}

void KX_CDECL host_send_to(const char* address, int port, int length, const void* data) {
    if (address != nullptr && length > 0) os::udp_send(address, port, data, length);
}

kx_word KX_CDECL host_capture(int code, ...) {
    switch (code) {
        case KX_CAP_READ_ROUTINE: return reinterpret_cast<kx_word>(&read_frame);
        case KX_CAP_WIDTH: return kFrameWidth;
        case KX_CAP_HEIGHT: return kFrameHeight;
        case KX_CAP_BEGIN: return 1;    // capture supported; first reader argument
        case KX_CAP_SECOND: return 0;   // second reader argument
        default: return 0;
    }
}

// ---- the host's own console and connection ----

void connect_to(const std::string& target) {
    if (!os::resolve(target, game->server_address, game->server_port)) {
        say("cannot resolve %s", target.c_str());
        return;
    }
    game->connected = false;
    game->next_connect_attempt = 0;
    say("connecting to %s:%d", game->server_address.c_str(), game->server_port);
}

void disconnect() {
    if (game->connected) {
        const std::string bye = std::string(kControlPrefix) + "disconnect";
        os::udp_send(game->server_address.c_str(), game->server_port, bye.data(), int(bye.size()));
    }
    game->connected = false;
    game->server_address.clear();
    say("disconnected");
}

bool starts_with_ignore_case(const std::string& text, const char* prefix) {
    for (size_t i = 0; prefix[i] != '\0'; ++i) {
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

void run_line(const std::string& raw, bool typed) {
    const size_t first = raw.find_first_not_of(" \t\r");
    if (first == std::string::npos) return;
    const std::string line = raw.substr(first, raw.find_last_not_of(" \t\r") - first + 1);
    if (starts_with_ignore_case(line, "kx_")) {
        // Copied by the module's event queue before cb returns.
        const kx_word failed = game->cb(&game->record, KX_CB_EVENT_CONSOLE, kx_word(line.size()),
                                        reinterpret_cast<kx_word>(line.c_str()), typed ? KX_LINE_TYPED : 0);
        if (failed != 0) say("%s", reinterpret_cast<const char*>(failed));
        return;
    }
    const std::string rest = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
    if (starts_with_ignore_case(line, "connect ")) connect_to(rest);
    else if (starts_with_ignore_case(line, "disconnect")) disconnect();
    else if (starts_with_ignore_case(line, "quit")) game->quit = true;
    else if (starts_with_ignore_case(line, "wait ")) game->wait_until = os::now_ms() + uint64_t(std::atoi(rest.c_str()));
    else if (starts_with_ignore_case(line, "echo ")) say("%s", rest.c_str());
    else if (starts_with_ignore_case(line, "exec ")) {
        if (!game->console.load_file(rest)) say("cannot exec %s", rest.c_str());
    } else if (!game->console.execute(line)) say("unknown command: %s", line.c_str());
}

void poll_network() {
    char packet[2048];
    std::string from;
    int port = 0;
    for (;;) {
        const int got = os::udp_receive(packet, sizeof packet, from, port);
        if (got <= 0) return;
        const bool from_server = from == game->server_address && port == game->server_port;
        if (from_server && got >= 4 && std::memcmp(packet, kControlPrefix, 4) == 0) {
            const std::string control(packet + 4, size_t(got - 4));
            if (control == "accept" && !game->connected) {
                game->connected = true;
                say("connected to %s:%d", from.c_str(), port);
            } else if (control == "disconnect") {
                game->connected = false;
                say("server closed the connection");
            }
            continue;
        }
        // Everything else that speaks "KX_" is the module's, whoever sent it.
        if (got >= 3 && std::memcmp(packet, "KX_", 3) == 0) {
            game->cb(&game->record, KX_CB_EVENT_PACKET, got, reinterpret_cast<kx_word>(packet), 0);
        }
    }
}

void keep_connecting() {
    if (game->connected || game->server_address.empty() || os::now_ms() < game->next_connect_attempt) return;
    const ConsoleVar* name = game->console.find("name");
    const std::string hello = std::string(kControlPrefix) + "connect " + (name ? name->value : "Player");
    os::udp_send(game->server_address.c_str(), game->server_port, hello.data(), int(hello.size()));
    game->next_connect_attempt = os::now_ms() + 1000;
}

void redraw_prompt() {
    std::printf("\r\33[K] %s", game->line.c_str());
    std::fflush(stdout);
}

void poll_console() {
    const bool terminal = os::console_is_terminal();
    while (os::now_ms() >= game->wait_until) {
        const int c = os::console_read();
        if (c == -1) return;
        if (c == -2) {  // end of a script: keep playing until told to quit
            game->wait_until = UINT64_MAX;
            return;
        }
        if (c == '\n' || c == '\r') {
            if (terminal) std::printf("\n");
            const std::string line = game->line;
            game->line.clear();
            run_line(line, true);
        } else if (c == '\t' && terminal) {
            // The module completes "kx_" names in place, or lists them.
            char text[kServiceBufferSize] = {};
            std::snprintf(text, sizeof text, "%s", game->line.c_str());
            game->cb(&game->record, KX_CB_COMPLETE, 0, reinterpret_cast<kx_word>(text), 0);
            game->line = text;
            redraw_prompt();
        } else if ((c == 127 || c == 8) && terminal) {
            if (!game->line.empty()) game->line.pop_back();
            redraw_prompt();
        } else if (c >= 32 && c < 127) {
            game->line += char(c);
            if (terminal) redraw_prompt();
        }
    }
}

void watch_module() {
    if (game->record.new_module_ready != game->last_new_module_ready) {
        game->last_new_module_ready = game->record.new_module_ready;
        if (game->last_new_module_ready == 1) say("a new client module waits in kxclnew; it will be used at the next start");
    }
}

int usage() {
    std::fprintf(stderr,
                 "usage: kxhost --module PATH [--home DIR] [--game-folder DIR] [--config FILE] [--connect ADDR:PORT]"
                 " [--frames N] [--fps N] [--load-library PATH]\n");
    return 2;
}

}  // namespace

int run(int argc, char** argv) {
    std::string module_path, home, game_folder, config, target, extra_library;
    long frames = -1;
    int fps = 60;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (arg == "--module") module_path = value;
        else if (arg == "--home") home = value;
        else if (arg == "--game-folder") game_folder = value;
        else if (arg == "--config") config = value;
        else if (arg == "--connect") target = value;
        else if (arg == "--frames") frames = std::atol(value.c_str());
        else if (arg == "--fps") fps = std::max(1, std::atoi(value.c_str()));
        else if (arg == "--load-library") extra_library = value;
        else return usage();
    }
    if (module_path.empty()) return usage();

    static Game the_game;
    game = &the_game;
    game->game_folder = game_folder;
    std::string error;
    void* library = os::load_library(module_path, error);
    if (library == nullptr) {
        std::fprintf(stderr, "kxhost: cannot load %s: %s\n", module_path.c_str(), error.c_str());
        return 1;
    }
    game->ca = reinterpret_cast<kx_ca_fn>(os::find_symbol(library, "ca"));
    game->cb = reinterpret_cast<kx_cb_fn>(os::find_symbol(library, "cb"));
    if (game->ca == nullptr || game->cb == nullptr || !os::udp_open()) {
        std::fprintf(stderr, "kxhost: %s does not export ca and cb, or no socket\n", module_path.c_str());
        return 1;
    }
    if (!extra_library.empty()) {
        if (os::load_library(extra_library, error) == nullptr) {
            std::fprintf(stderr, "kxhost: cannot load %s: %s\n", extra_library.c_str(), error.c_str());
            return 1;
        }
        say("loaded %s", extra_library.c_str());
    }
    if (!config.empty() && !game->console.load_file(config)) say("cannot read %s", config.c_str());

    HostInterface& r = game->record;
    r.magic = KX_HOST_MAGIC;
    std::snprintf(r.home_dir, sizeof r.home_dir, "%s", home.c_str());
    r.host_action = host_action;
    r.host_service = host_service;
    r.host_print = host_print;
    r.host_send = host_send;
    r.host_send_to = host_send_to;
    r.host_capture = host_capture;
    say("module %s, version %ld", module_path.c_str(), long(game->cb(&r, KX_CB_VERSION, 0, 0, 0)));
    if (!target.empty()) connect_to(target);

    os::console_start();
    const int frame_ms = 1000 / fps;
    bool reported_failure = false;
    for (long frame = 0; !game->quit && frame != frames; ++frame) {
        const uint64_t start = os::now_ms();
        keep_connecting();
        poll_network();
        poll_console();
        const char* failure = game->ca(&r, frame_ms);
        if (failure != nullptr && !reported_failure) say("%s", failure);
        reported_failure = failure != nullptr;
        watch_module();
        const uint64_t spent = os::now_ms() - start;
        if (spent < uint64_t(frame_ms)) os::sleep_ms(int(uint64_t(frame_ms) - spent));
    }
    os::console_stop();
    if (game->connected) disconnect();
    return 0;
}

}  // namespace kxhost

int main(int argc, char** argv) { return kxhost::run(argc, argv); }
