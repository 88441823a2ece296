#include <cstring>

#include "master/master_link.h"
#include "util/text.h"

namespace kx {

int send_datagram(Module& m, int socket, const void* data, int length, const char* destination) {
    if (destination == nullptr || destination[0] == '\0') return 0;
    char address[64];
    copy_bounded(address, destination, sizeof address - 1);
    uint16_t port = 0;
    if (char* colon = std::strchr(address, ':')) {
        port = static_cast<uint16_t>(parse_decimal(colon + 1));
        *colon = '\0';
    }
    return m.platform.udp_send_to(socket, address, port, data, length);
}

int bind_udp_socket(Module& m, int socket, uint16_t port, const char* local_address) {
    m.platform.udp_set_reuse(socket);
    return m.platform.udp_bind_address(socket, local_address, port) ? 0 : -1;
}

}  // namespace kx
