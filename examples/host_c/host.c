/* A minimal game host for the Kestrix client module, in C99 on POSIX.
 * docs/integrating.md ("A host in C, line by line") walks through it.
 *
 *   host_c MODULE HOME SERVER_ADDRESS:PORT
 *
 * Lines on standard input go to the console: "kx_..." lines to the module,
 * "set NAME VALUE" to the host's variables, "quit" ends the game.
 *
 * MIT licence: see LICENSE at the project's root. */
#define _POSIX_C_SOURCE 200809L

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "kestrix/host.h"

#define TEXT_SIZE 256           /* the module's service buffers: 255 characters and the NUL */
#define CONTROL "\xFF\xFF\xFF\xFF" /* the game's own connection messages (the reference server's) */

/* ---- The game's state: variables, key bindings, the connection ---- */

struct variable {
    char name[64];
    char value[TEXT_SIZE];
};
static struct variable variables[32] = {
    {"cl_kestrix", "1"}, /* the module stays dormant until this reads "1" */
    {"name", "Player"},
    {"version", "host_c 1.0"},
    {"com_maxfps", "125"},
};
static int variable_count = 4;

static const char *const key_names[] = {"MOUSE1", "SPACE", "F12"};
static const char *const key_bindings[] = {"+attack", "+moveup", "screenshot"};
#define KEY_COUNT 3

static int game_socket = -1;
static struct sockaddr_in server;
static char server_text[64]; /* "address:port" while connected, else "" */
static int quit = 0;

static HostInterface record; /* the host owns it for the module's whole life */
static kx_cb_fn module_cb;

static struct variable *find_variable(const char *name) {
    int i;
    for (i = 0; i < variable_count; ++i) {
        if (strcmp(variables[i].name, name) == 0) return &variables[i];
    }
    return NULL;
}

static void set_variable(const char *name, const char *value) {
    struct variable *v = find_variable(name);
    if (v == NULL && variable_count < 32) {
        v = &variables[variable_count++];
        snprintf(v->name, sizeof v->name, "%s", name);
    }
    if (v != NULL) snprintf(v->value, sizeof v->value, "%s", value);
}

/* ---- What the module calls ---- */

static kx_word KX_CDECL host_service(int code, char *buffer) {
    struct variable *v;
    int key;
    switch (code) {
    case KX_SVC_CVAR: /* buffer: a variable's name; 0 and its value when it exists */
    case KX_SVC_CVAR_BUILT:
        v = find_variable(buffer);
        if (v == NULL) return 1;
        snprintf(buffer, TEXT_SIZE, "%s", v->value);
        return 0;
    case KX_SVC_SERVER_ADDRESS: /* "" while on no server */
        snprintf(buffer, TEXT_SIZE, "%s", server_text);
        return 0;
    case KX_SVC_FIND_BINDING: /* "FROM TEXT": the first key from FROM whose binding holds TEXT */
        for (key = atoi(buffer); key >= 0 && key < KEY_COUNT; ++key) {
            const char *text = strchr(buffer, ' ');
            if (text != NULL && strstr(key_bindings[key], text + 1) != NULL) {
                snprintf(buffer, TEXT_SIZE, "%d", key);
                return 0;
            }
        }
        return 1;
    case KX_SVC_KEY_BINDING:
    case KX_SVC_KEY_NAME:
        key = atoi(buffer);
        if (key < 0 || key >= KEY_COUNT) return 1;
        snprintf(buffer, TEXT_SIZE, "%s", code == KX_SVC_KEY_NAME ? key_names[key] : key_bindings[key]);
        return 0;
    case KX_SVC_CVAR_WALK: /* walks return a name pointer: null ends them */
    case KX_SVC_CVAR_CHANGED:
        buffer[0] = '\0';
        return 0;
    default: /* 109, 112, 113, 115, 118, 119 (the game folder: the current directory
                stands in), and codes to come: not supported */
        buffer[0] = '\0';
        return 1;
    }
}

static void run_line(const char *line);

static void KX_CDECL host_action(const char *name, const char *argument) {
    if (strcmp(name, "set_cl_kestrix") == 0) {
        set_variable("cl_kestrix", argument);
    } else if (strcmp(name, "Cmd_Exec") == 0) {
        run_line(argument); /* console text: a game would run every command in it */
    } else {
        printf("[host] the module asked for action %s(%s)\n", name, argument);
    }
}

static void KX_CDECL host_print(const char *text, int flag) {
    (void)flag;
    printf("%s: %s\n", kx_console_label(record.console_prefix), text);
    fflush(stdout);
}

static void KX_CDECL host_send(int length, const void *data) {
    if (server_text[0] != '\0') {
        sendto(game_socket, data, (size_t)length, 0, (const struct sockaddr *)&server, sizeof server);
    }
}

static void KX_CDECL host_send_to(const char *address, int port, int length, const void *data) {
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons((unsigned short)port);
    if (inet_pton(AF_INET, address, &to.sin_addr) == 1) {
        sendto(game_socket, data, (size_t)length, 0, (const struct sockaddr *)&to, sizeof to);
    }
}

/* ---- The game's console and network ---- */

static void run_line(const char *line) {
    char name[64], value[TEXT_SIZE];
    if (strncmp(line, "kx_", 3) == 0 || strncmp(line, "KX_", 3) == 0) {
        /* The module copies the line before cb returns. */
        module_cb(&record, KX_CB_EVENT_CONSOLE, (kx_word)strlen(line), (kx_word)line, 0);
    } else if (sscanf(line, "set %63s %255[^\n]", name, value) == 2) {
        set_variable(name, value);
    } else if (strcmp(line, "quit") == 0) {
        quit = 1;
    }
}

static void poll_console(void) {
    static char line[TEXT_SIZE];
    static size_t length = 0;
    char c;
    while (read(STDIN_FILENO, &c, 1) == 1) {
        if (c != '\n' && length < sizeof line - 1) {
            line[length++] = c;
            continue;
        }
        line[length] = '\0';
        length = 0;
        run_line(line);
    }
}

static void poll_network(void) {
    unsigned char packet[2048];
    ssize_t got;
    while ((got = recv(game_socket, packet, sizeof packet, 0)) > 0) {
        if (got >= 10 && memcmp(packet, CONTROL "accept", 10) == 0 && server_text[0] == '\0') {
            char address[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &server.sin_addr, address, sizeof address);
            snprintf(server_text, sizeof server_text, "%s:%d", address, ntohs(server.sin_port));
            printf("[host] connected to %s\n", server_text);
        } else if (got >= 3 && memcmp(packet, "KX_", 3) == 0) {
            /* The module's packets, from the server or a master. */
            module_cb(&record, KX_CB_EVENT_PACKET, (kx_word)got, (kx_word)packet, 0);
        }
    }
}

static void sleep_ms(long ms) {
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
}

int main(int argc, char **argv) {
    void *library, *symbol;
    kx_ca_fn module_ca;
    char address[64];
    int port = 0, frame;
    const char *failure;

    if (argc != 4 || sscanf(argv[3], "%63[^:]:%d", address, &port) != 2) {
        fprintf(stderr, "usage: host_c MODULE HOME SERVER_ADDRESS:PORT\n");
        return 2;
    }
    /* Load the module and find its two exports. */
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "host_c: %s\n", dlerror());
        return 1;
    }
    symbol = dlsym(library, "ca");
    memcpy(&module_ca, &symbol, sizeof module_ca); /* ISO C has no cast from an object pointer */
    symbol = dlsym(library, "cb");
    memcpy(&module_cb, &symbol, sizeof module_cb);
    if (module_ca == NULL || module_cb == NULL) {
        fprintf(stderr, "host_c: %s does not export ca and cb\n", argv[1]);
        return 1;
    }

    /* Fill the record: the magic, the home directory, the host's callbacks.
     * The module writes its own fields on the first call. */
    record.magic = KX_HOST_MAGIC;
    snprintf(record.home_dir, sizeof record.home_dir, "%s", argv[2]);
    record.host_action = host_action;
    record.host_service = host_service;
    record.host_print = host_print;
    record.host_send = host_send;
    record.host_send_to = host_send_to;
    record.host_capture = NULL; /* allowed: the module captures by its own means */

    /* The game's connection: one UDP socket, the console without blocking. */
    game_socket = socket(AF_INET, SOCK_DGRAM, 0);
    memset(&server, 0, sizeof server);
    server.sin_family = AF_INET;
    server.sin_port = htons((unsigned short)port);
    if (game_socket < 0 || inet_pton(AF_INET, address, &server.sin_addr) != 1) {
        fprintf(stderr, "host_c: no socket, or %s is no IPv4 address\n", address);
        return 1;
    }
    fcntl(game_socket, F_SETFL, O_NONBLOCK);
    fcntl(STDIN_FILENO, F_SETFL, O_NONBLOCK);

    /* The frame loop: 60 frames a second, ca once a frame with a budget. */
    for (frame = 0; !quit; ++frame) {
        if (server_text[0] == '\0' && frame % 60 == 0) {
            static const char hello[] = CONTROL "connect Player";
            sendto(game_socket, hello, sizeof hello - 1, 0, (const struct sockaddr *)&server, sizeof server);
        }
        poll_network();
        poll_console();
        failure = module_ca(&record, 16);
        if (failure != NULL && frame % 600 == 0) printf("[host] %s\n", failure);
        fflush(stdout);
        sleep_ms(16);
    }
    close(game_socket);
    return 0;
}
