#include "host/host_calls.h"

#include "util/text.h"

namespace kx {

kx_word call_service(HostInterface* host, int code, char* buffer, int* asked) {
    if (asked != nullptr) *asked = 0;
    if (host == nullptr || host->host_service == nullptr) return -1;
    if (asked != nullptr) *asked = 1;
    kx_word result = host->host_service(code, buffer);
    buffer[kHostTextSize - 1] = '\0';  // a host that overran its limit cannot leave it unterminated
    return result;
}

int read_cvar(HostInterface* host, const char* name, char* out) {
    copy_bounded(out, name, kHostTextSize - 1);
    kx_word result = call_service(host, KX_SVC_CVAR, out);
    if (result != 0) out[0] = '\0';
    return static_cast<int>(result);
}

void host_do(HostInterface* host, const char* name, const char* argument) {
    if (host != nullptr && host->host_action != nullptr) host->host_action(name, argument);
}

}  // namespace kx
