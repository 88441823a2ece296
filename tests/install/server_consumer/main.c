/* A C99 game server's first use of the installed server SDK: the ABI, a
 * client's handshake opened by the engine's probe, the module's identifier
 * answer taken only under the session it names, and the errors of a client
 * not yet linked. Built from the installed package alone (CMake or
 * pkg-config) with -std=c99 -pedantic -Werror. */
#include <stdio.h>
#include <string.h>

#include "kestrix/server.h"

static int failures = 0;

static void check(int ok, const char* what) {
    printf("%s %s\n", ok ? "ok   " : "FAIL ", what);
    if (!ok) ++failures;
}

/* A plain frame of the module: "KX_P", the session id (little-endian), the message. */
static size_t identifier_frame(unsigned char* out, uint32_t session) {
    size_t n = 0;
    int i;
    memcpy(out, "KX_P", 4);
    n = 4;
    for (i = 0; i < 4; ++i) out[n++] = (unsigned char)(session >> (8 * i));
    out[n++] = 'J';
    for (i = 0; i < 4; ++i) out[n++] = (unsigned char)(session >> (8 * i));
    memcpy(out + n, "PLAYER", 7);
    return n + 7;
}

int main(void) {
    kx_server_settings settings;
    kx_server* server = NULL;
    unsigned char payload[KX_SERVER_MAX_PAYLOAD];
    size_t size = 0;
    kx_server_client_state state;
    kx_server_event event;
    int line = 0, connected = 0;

    check(kx_server_abi_version() == KX_SERVER_ABI_VERSION, "the library's ABI is the header's");
    check(strlen(kx_server_version()) > 0, "the library names its version");
    check(kx_server_default_settings(&settings) == KX_SERVER_OK && settings.struct_size == sizeof settings,
          "default settings carry their size");
    settings.max_clients = 8;
    check(kx_server_create(&settings, &server) == KX_SERVER_OK && server != NULL, "a server is made");
    check(kx_server_set_rules(server, "com_maxfps in 30 125\nr_gamma nowhere 1\n", &line) == KX_SERVER_ERROR_FORMAT &&
              line == 2,
          "a rules line that does not read is named");
    check(kx_server_set_rules(server, "com_maxfps in 30 125\n", &line) == KX_SERVER_OK, "rules are set");

    check(kx_server_client_entered(server, 3, "Player", "127.0.0.1:27961") == KX_SERVER_OK, "client 3 entered");
    kx_server_frame(server, 1000);
    check(kx_server_next_payload_for(server, 3, payload, sizeof payload, &size) == KX_SERVER_OK && size > 8 &&
              memcmp(payload, "KX_P", 4) == 0,
          "the engine opens the handshake with a plain frame");
    while (kx_server_next_payload_for(server, 3, payload, sizeof payload, &size) == KX_SERVER_OK) {
    }
    size = identifier_frame(payload, 0x1234ABCDu);
    check(kx_server_client_payload(server, 3, payload, size) == KX_SERVER_OK, "the module's answer is taken");
    kx_server_frame(server, 1100);
    state.struct_size = sizeof state;
    check(kx_server_client_info(server, 3, &state) == KX_SERVER_OK && state.session_id == 0x1234ABCDu && !state.linked,
          "the session is known, the link not yet keyed");
    check(kx_server_next_payload_for(server, 3, payload, 0, &size) == KX_SERVER_ERROR_BUFFER && size > 0,
          "the version message waits, its size told");
    check(kx_server_query_cvar(server, 3, "com_maxfps") == KX_SERVER_ERROR_NOT_LINKED,
          "a query before the handshake is refused");
    check(kx_server_client_payload(server, 5, payload, size) == KX_SERVER_ERROR_NO_CLIENT, "an empty slot is named");
    while (kx_server_next_event(server, &event) == KX_SERVER_OK) {
        if (event.kind == KX_SERVER_EVENT_CONNECTED) connected = 1;
    }
    check(!connected, "no connected event before the handshake");
    check(strcmp(kx_server_error_text(KX_SERVER_ERROR_NOT_LINKED), kx_server_error_text(KX_SERVER_OK)) != 0,
          "each error has its text");
    kx_server_destroy(server);
    if (failures == 0) printf("ok    the C consumer\n");
    return failures == 0 ? 0 : 1;
}
