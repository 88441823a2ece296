#pragma once
#include <cstdint>
#include "host/module.h"
namespace kx {
// The longest inbound message the router dispatches; messages are at most
// 1100 bytes, file pieces included, so anything beyond this is refused.
inline constexpr int kMaxInboundMessage = 2048;
// What one inbound packet may make the module send or queue: a message and
// the addressed messages around it answer once each, with room to spare.
inline constexpr int32_t kMaxRepliesPerPacket = 8;
// An addressed message inside an addressed message is as deep as any server
// nests them; anything deeper is dropped unanswered.
inline constexpr int32_t kMaxAddressedDepth = 2;

// Routes one packet from the host's connection or the datagram socket.
// Returns 1 when accepted, 0 when not.
int route_inbound(Module& m, HostInterface* host, int length, const uint8_t* data);

// The allowance of one inbound packet, for as long as the scope lives; the
// router opens one around every packet. Scopes nest.
class InboundPacketScope {
public:
    explicit InboundPacketScope(LinkState& link)
        : link_(link), replies_left_(link.replies_left), addressed_depth_(link.addressed_depth) {
        link.replies_left = kMaxRepliesPerPacket;
        link.addressed_depth = 0;
    }
    ~InboundPacketScope() {
        link_.replies_left = replies_left_;
        link_.addressed_depth = addressed_depth_;
    }
    InboundPacketScope(const InboundPacketScope&) = delete;
    InboundPacketScope& operator=(const InboundPacketScope&) = delete;

private:
    LinkState& link_;
    int32_t replies_left_;
    int32_t addressed_depth_;
};

// After a fault abandoned routing half-way (no destructors ran): no packet
// is being routed any more.
inline void forget_inbound_packet(LinkState& link) {
    link.replies_left = -1;
    link.addressed_depth = 0;
}
}  // namespace kx
