/*
 * kx_sample_server: a small UDP game server with the Kestrix anti-cheat
 * side, in C99 on the server SDK's C API (kestrix/server.h). MIT licence,
 * see LICENSE at the project's root: copy it into your own server.
 *
 * The game connection is the one the reference host speaks (kxhost
 * --connect ADDR:PORT; docs/operating.md): control datagrams begin with
 * four bytes 0xFF ("connect NAME", "accept", "disconnect"), every other
 * datagram carries the module's bytes. A real game carries those bytes
 * inside its own packets instead; the calls into the SDK stay the same.
 *
 *   kx_sample_server [--bind ADDR] [--port N] [--rules FILE] [--signatures FILE]
 *                    [--packages DIR] [--agent-version N] [--screenshots DIR]
 *                    [--kick] [--kick-on-finding] [--query CVAR] [--screenshot-on-join]
 *                    [--screenshot-every SECONDS] [--frames N]
 *
 * Console lines on standard input: "screenshot SLOT", "cvar SLOT NAME",
 * "scan SLOT NAME", "kick SLOT", "clients", "quit".
 */
#define _POSIX_C_SOURCE 200809L

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <kestrix/server.h>

#define MAX_SLOTS 16
#define SILENT_MS 30000   /* a client that sends nothing this long is gone */
#define FRAME_MS 50       /* the game's frame: 20 a second */
#define BAN_MS 60000      /* a kicked player's address may not come back this long */

static const char control[4] = {'\xFF', '\xFF', '\xFF', '\xFF'};

/* One player of the game: where it sends from and its name. */
typedef struct player {
    int used;
    struct sockaddr_in address;
    char name[64];
    uint64_t heard_ms;
} player;

static player players[MAX_SLOTS];

/* Addresses of kicked players, refused until the time given. */
static struct {
    uint32_t address;
    uint64_t until_ms;
    int refused; /* its connects refused so far: the first one is logged */
} bans[MAX_SLOTS];
static int udp = -1;
static kx_server *server;

/* Command line settings. */
static const char *query_cvar;
static int screenshot_on_join;

static uint64_t now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000u + (uint64_t)t.tv_nsec / 1000000u;
}

static void say(const char *format, ...) {
    va_list args;
    va_start(args, format);
    printf("[sample] ");
    vprintf(format, args);
    printf("\n");
    fflush(stdout);
    va_end(args);
}

static const char *who(int slot) {
    static char text[96];
    snprintf(text, sizeof text, "client %d (%s)", slot,
             slot >= 0 && slot < MAX_SLOTS ? players[slot].name : "?");
    return text;
}

/* Player names come from the network: keep printable ASCII only, so that a
 * name cannot write lines of its own into the log. */
static void copy_name(char *to, size_t size, const char *from, size_t length) {
    size_t i, n = 0;
    for (i = 0; i < length && n + 1 < size; ++i) {
        const unsigned char c = (unsigned char)from[i];
        to[n++] = c >= 32 && c < 127 ? (char)c : '_';
    }
    to[n] = '\0';
    if (n == 0) snprintf(to, size, "Player");
}

static void send_to(int slot, const void *data, size_t size) {
    sendto(udp, data, size, 0, (const struct sockaddr *)&players[slot].address, sizeof players[slot].address);
}

static void send_control(int slot, const char *text) {
    char datagram[64];
    const size_t length = strlen(text);
    memcpy(datagram, control, 4);
    memcpy(datagram + 4, text, length);
    send_to(slot, datagram, length + 4);
}

static int find_slot(const struct sockaddr_in *from) {
    int i;
    for (i = 0; i < MAX_SLOTS; ++i) {
        if (players[i].used && players[i].address.sin_addr.s_addr == from->sin_addr.s_addr &&
            players[i].address.sin_port == from->sin_port) {
            return i;
        }
    }
    return -1;
}

/* The game's side of a player leaving, whatever the cause. */
static void drop(int slot, const char *why) {
    if (!players[slot].used) return;
    say("%s left: %s", who(slot), why);
    kx_server_client_left(server, slot);
    players[slot].used = 0;
}

static void ban(int slot) {
    int i, oldest = 0;
    for (i = 1; i < MAX_SLOTS; ++i) {
        if (bans[i].until_ms < bans[oldest].until_ms) oldest = i;
    }
    bans[oldest].address = players[slot].address.sin_addr.s_addr;
    bans[oldest].until_ms = now_ms() + BAN_MS;
    bans[oldest].refused = 0;
}

static int banned(const struct sockaddr_in *from) {
    char text[INET_ADDRSTRLEN];
    int i;
    for (i = 0; i < MAX_SLOTS; ++i) {
        if (bans[i].address != from->sin_addr.s_addr || bans[i].until_ms <= now_ms()) continue;
        if (bans[i].refused++ == 0) {
            inet_ntop(AF_INET, &from->sin_addr, text, sizeof text);
            say("refused %s: kicked, for %d s more", text, (int)((bans[i].until_ms - now_ms()) / 1000));
        }
        return 1;
    }
    return 0;
}

static void on_connect(const struct sockaddr_in *from, const char *name, size_t length) {
    char address[INET_ADDRSTRLEN + 8];
    char text[INET_ADDRSTRLEN];
    int slot = find_slot(from), i;
    kx_server_error error;

    if (banned(from)) return; /* it was kicked a moment ago */
    if (slot < 0) {
        for (i = 0; i < MAX_SLOTS && slot < 0; ++i) {
            if (!players[i].used) slot = i;
        }
        if (slot < 0) return; /* full: the host tries again */
    } else {
        /* the same host connecting again: a new game, a new session */
        kx_server_client_left(server, slot);
    }
    players[slot].used = 1;
    players[slot].address = *from;
    players[slot].heard_ms = now_ms();
    copy_name(players[slot].name, sizeof players[slot].name, name, length);
    send_control(slot, "accept");

    inet_ntop(AF_INET, &from->sin_addr, text, sizeof text);
    snprintf(address, sizeof address, "%s:%d", text, ntohs(from->sin_port));
    /* The game says the client is in: the SDK starts the handshake. */
    error = kx_server_client_entered(server, slot, players[slot].name, address);
    say("%s connected from %s%s%s", who(slot), address, error ? ": " : "", error ? kx_server_error_text(error) : "");
}

static void read_network(void) {
    unsigned char datagram[KX_SERVER_MAX_PAYLOAD + 64];
    struct sockaddr_in from;
    socklen_t from_length;
    ssize_t got;
    int slot;

    for (;;) {
        from_length = sizeof from;
        got = recvfrom(udp, datagram, sizeof datagram, MSG_DONTWAIT, (struct sockaddr *)&from, &from_length);
        if (got < 0) return;
        slot = find_slot(&from);
        if (got >= 4 && memcmp(datagram, control, 4) == 0) {
            const char *text = (const char *)datagram + 4;
            const size_t length = (size_t)got - 4;
            if (length >= 8 && memcmp(text, "connect ", 8) == 0) {
                on_connect(&from, text + 8, length - 8);
            } else if (slot >= 0 && length == 10 && memcmp(text, "disconnect", 10) == 0) {
                drop(slot, "disconnected");
            }
        } else if (slot >= 0) {
            /* Everything else from a player is its module's. */
            players[slot].heard_ms = now_ms();
            kx_server_client_payload(server, slot, datagram, (size_t)got);
        }
    }
}

/* The SDK's payloads go out in the game's connection: here, one datagram each. */
static void send_payloads(void) {
    static unsigned char payload[KX_SERVER_MAX_PAYLOAD];
    size_t size;
    int slot;
    while (kx_server_next_payload(server, &slot, payload, sizeof payload, &size) == KX_SERVER_OK) {
        if (slot >= 0 && slot < MAX_SLOTS && players[slot].used) send_to(slot, payload, size);
    }
}

/* The SDK logs what happened (LOG events, client texts already made
 * readable); the game acts on the events it cares about. */
static void handle_events(void) {
    kx_server_event e;
    while (kx_server_next_event(server, &e) == KX_SERVER_OK) {
        switch (e.kind) {
            case KX_SERVER_EVENT_LOG:
                say("%s", e.text);
                break;
            case KX_SERVER_EVENT_CONNECTED:
                /* The link is enciphered: ask what this server wants to know. */
                if (query_cvar) kx_server_query_cvar(server, e.slot, query_cvar);
                if (screenshot_on_join) kx_server_request_screenshot(server, e.slot, NULL);
                break;
            case KX_SERVER_EVENT_KICK:
                if (e.slot >= 0 && e.slot < MAX_SLOTS && players[e.slot].used) {
                    say("kicking %s for %d s: %s", who(e.slot), BAN_MS / 1000, e.text);
                    send_control(e.slot, "disconnect");
                    ban(e.slot);
                    drop(e.slot, "kicked");
                }
                break;
            /* A real game would also keep the violations (e.name, e.value,
             * e.text), saved screenshots (e.text is the path, e.md5) and scan
             * findings (e.name is the kind, e.text the detail) with the
             * player's record. */
            default:
                break;
        }
    }
}

static void list_clients(void) {
    int i, listed = 0;
    for (i = 0; i < MAX_SLOTS; ++i) {
        kx_server_client_state state;
        if (!players[i].used) continue;
        memset(&state, 0, sizeof state);
        state.struct_size = sizeof state;
        if (kx_server_client_info(server, i, &state) != KX_SERVER_OK) continue;
        say("%2d %-20s %s, %u violations, %u screenshots, %u findings", i, players[i].name,
            state.linked ? "linked" : "handshake pending", (unsigned)state.violations,
            (unsigned)state.screenshots_saved, (unsigned)state.findings);
        ++listed;
    }
    if (!listed) say("no clients");
}

/* One operator line; returns 0 on "quit". */
static int console_line(char *line) {
    char word[32] = "", name[128] = "";
    int slot = -1;
    kx_server_error error = KX_SERVER_OK;
    if (sscanf(line, "%31s %d %127s", word, &slot, name) < 1) return 1;
    if (strcmp(word, "quit") == 0) return 0;
    if (strcmp(word, "clients") == 0) {
        list_clients();
        return 1;
    }
    if (slot < 0 || slot >= MAX_SLOTS || !players[slot].used) {
        say("%s: no such client", word);
        return 1;
    }
    if (strcmp(word, "screenshot") == 0) error = kx_server_request_screenshot(server, slot, NULL);
    else if (strcmp(word, "cvar") == 0 && name[0]) error = kx_server_query_cvar(server, slot, name);
    else if (strcmp(word, "scan") == 0 && name[0]) error = kx_server_request_scan(server, slot, name, NULL);
    else if (strcmp(word, "kick") == 0) {
        send_control(slot, "disconnect");
        drop(slot, "kicked by the operator");
    } else say("commands: screenshot SLOT, cvar SLOT NAME, scan SLOT NAME, kick SLOT, clients, quit");
    if (error) say("%s: %s", word, kx_server_error_text(error));
    return 1;
}

/* Reads what standard input holds without waiting: 0 once "quit" came,
 * -1 at the end of input (the server goes on without a console), else 1. */
static int read_console(void) {
    static char line[256];
    static size_t used;
    struct pollfd in;
    char c;
    in.fd = 0;
    in.events = POLLIN;
    while (poll(&in, 1, 0) > 0) {
        if (read(0, &c, 1) != 1) return -1;
        if (c == '\n') {
            line[used] = '\0';
            used = 0;
            if (!console_line(line)) return 0;
        } else if (used + 1 < sizeof line) {
            line[used++] = c;
        }
    }
    return 1;
}

static int usage(void) {
    fprintf(stderr, "usage: kx_sample_server [--bind ADDR] [--port N] [--rules FILE] [--signatures FILE]\n"
                    "         [--packages DIR] [--agent-version N] [--screenshots DIR] [--kick] [--kick-on-finding] [--query CVAR]\n"
                    "         [--screenshot-on-join] [--screenshot-every SECONDS] [--frames N]\n");
    return 2;
}

int main(int argc, char **argv) {
    const char *bind_address = "127.0.0.1", *rules = NULL, *signatures = NULL;
    struct sockaddr_in local;
    socklen_t local_length = sizeof local;
    kx_server_settings settings;
    kx_server_error error;
    long frames = -1, frame = 0;
    int port = 27960, i, error_line = 0, console_open = 1, running = 1;
    uint64_t next_frame;

    if (kx_server_abi_version() != KX_SERVER_ABI_VERSION) {
        fprintf(stderr, "kx_sample_server: the library speaks ABI %u, this program %d\n",
                (unsigned)kx_server_abi_version(), KX_SERVER_ABI_VERSION);
        return 1;
    }
    kx_server_default_settings(&settings);
    settings.screenshot_folder = "screenshots";
    settings.max_clients = MAX_SLOTS;
    for (i = 1; i < argc; ++i) {
        const char *arg = argv[i], *value;
        if (strcmp(arg, "--kick") == 0) {
            settings.kick_on_violation = 1;
            continue;
        }
        if (strcmp(arg, "--kick-on-finding") == 0) {
            settings.kick_on_finding = 1;
            continue;
        }
        if (strcmp(arg, "--screenshot-on-join") == 0) {
            screenshot_on_join = 1;
            continue;
        }
        if (i + 1 >= argc) return usage();
        value = argv[++i];
        if (strcmp(arg, "--bind") == 0) bind_address = value;
        else if (strcmp(arg, "--port") == 0) port = atoi(value);
        else if (strcmp(arg, "--rules") == 0) rules = value;
        else if (strcmp(arg, "--signatures") == 0) signatures = value;
        else if (strcmp(arg, "--packages") == 0) settings.package_folder = value;
        else if (strcmp(arg, "--agent-version") == 0) settings.agent_version = atoi(value);
        else if (strcmp(arg, "--screenshots") == 0) settings.screenshot_folder = value;
        else if (strcmp(arg, "--query") == 0) query_cvar = value;
        else if (strcmp(arg, "--screenshot-every") == 0) settings.screenshot_period_ms = (uint32_t)atoi(value) * 1000u;
        else if (strcmp(arg, "--frames") == 0) frames = atol(value);
        else return usage();
    }

    error = kx_server_create(&settings, &server);
    if (error) {
        fprintf(stderr, "kx_sample_server: %s\n", kx_server_error_text(error));
        return 1;
    }
    /* Loaded apart from create so that a bad line is named. */
    if (rules && (error = kx_server_load_rules(server, rules, &error_line)) != KX_SERVER_OK) {
        fprintf(stderr, "kx_sample_server: %s, line %d: %s\n", rules, error_line, kx_server_error_text(error));
        return 1;
    }
    if (signatures && (error = kx_server_load_signatures(server, signatures, &error_line)) != KX_SERVER_OK) {
        fprintf(stderr, "kx_sample_server: %s, line %d: %s\n", signatures, error_line, kx_server_error_text(error));
        return 1;
    }

    udp = socket(AF_INET, SOCK_DGRAM, 0);
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_port = htons((uint16_t)port);
    if (udp < 0 || inet_pton(AF_INET, bind_address, &local.sin_addr) != 1 ||
        bind(udp, (struct sockaddr *)&local, sizeof local) != 0) {
        fprintf(stderr, "kx_sample_server: cannot bind %s:%d: %s\n", bind_address, port, strerror(errno));
        return 1;
    }
    getsockname(udp, (struct sockaddr *)&local, &local_length);
    say("Kestrix server SDK %s; listening on %s:%d%s%s", kx_server_version(), bind_address, ntohs(local.sin_port),
        rules ? ", rules from " : "", rules ? rules : "");

    next_frame = now_ms();
    while (running && frame != frames) {
        struct pollfd wait_for[2];
        uint64_t now = now_ms();
        /* Sleep until the next frame, a datagram or a console line. */
        wait_for[0].fd = udp;
        wait_for[0].events = POLLIN;
        wait_for[1].fd = 0;
        wait_for[1].events = POLLIN;
        poll(wait_for, console_open ? 2 : 1, next_frame > now ? (int)(next_frame - now) : 0);
        read_network();
        if (console_open && wait_for[1].revents) {
            const int got = read_console();
            running = got != 0;
            console_open = got > 0;
        }
        now = now_ms();
        if (now < next_frame) continue;
        next_frame = now + FRAME_MS;
        ++frame;

        for (i = 0; i < MAX_SLOTS; ++i) {
            if (players[i].used && now - players[i].heard_ms > SILENT_MS) drop(i, "timed out");
        }
        /* The anti-cheat's frame, then what it has to say and to send. */
        kx_server_frame(server, now);
        handle_events();
        send_payloads();
    }
    for (i = 0; i < MAX_SLOTS; ++i) {
        if (players[i].used) send_control(i, "disconnect");
    }
    kx_server_destroy(server);
    close(udp);
    return 0;
}
