#include "host/module.h"

#include "protection/scan_engine.h"

#include "kestrix/shared_values.h"
#include "server/inbound.h"

namespace kx {

Module::Module(Platform& p) : platform(p), inbound_router(route_inbound) {
    link.envelope_exponent = shared::kEnvelopeExponent;
    link.envelope_modulus = shared::kEnvelopeModulus;
}

Module::~Module() {
    // Queued events release their copies through their owners.
    if (datagram_socket >= 0) platform.udp_close(datagram_socket);
    // A scan may be in the middle of a module file.
    end_run(scans.requested);
    end_run(scans.scheduled);
}

}  // namespace kx
