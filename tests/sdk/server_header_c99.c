/* kestrix/server.h as a C99 game server includes it: strict C99, pedantic,
 * every warning an error. Uses each type so that none is left unchecked. */
#include "kestrix/server.h"

int kx_server_header_c99_check(void);

int kx_server_header_c99_check(void) {
    kx_server_settings settings;
    kx_server_event event;
    kx_server_client_state state;
    kx_server_bounds bounds;
    kx_server_event_fn on_event = 0;
    kx_server_send_fn send = 0;
    kx_server_error error = KX_SERVER_OK;
    kx_server_event_kind kind = KX_SERVER_EVENT_LOG;
    settings.struct_size = sizeof settings;
    bounds.struct_size = sizeof bounds;
    state.struct_size = sizeof state;
    event.kind = kind;
    (void)on_event;
    (void)send;
    return (int)error + (int)event.kind + (int)(settings.struct_size + bounds.struct_size + state.struct_size > 0);
}
