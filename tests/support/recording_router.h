// An inbound router for tests that records every packet and answers with a
// chosen result.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/module.h"

namespace kx::test {

struct RecordingRouter {
    static inline std::vector<std::string> packets;
    static inline int result = 1;
    static inline std::function<void(Module&)> on_packet;

    static int route(Module& m, HostInterface*, int length, const uint8_t* data) {
        packets.emplace_back(data ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)) : std::string());
        if (on_packet) on_packet(m);
        return result;
    }
    // Diverts the module's router here, with a clean record.
    static void install(Module& m) {
        packets.clear();
        result = 1;
        on_packet = nullptr;
        m.inbound_router = route;
    }
};

}  // namespace kx::test
