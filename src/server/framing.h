// Messages to the game server: framed at once, or queued with a delay.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/module.h"

namespace kx {

inline constexpr int kFrameBufferSize = 1200;
inline constexpr uint32_t kExceptionLimit = 10;   // above it, messages leave as status 9006
inline constexpr int kExceptionStatus = 9006;
inline constexpr int kShortestReplacedMessage = 16;

// Frames a message (plain or enciphered) and hands it to the host now,
// wrapping it in the secure envelope first while that is active. While an
// inbound packet is routed, this and queue_message drop what goes beyond
// the packet's allowance (kMaxRepliesPerPacket).
void send_message(Module& m, HostInterface* host, const void* message, int length);

// Stores a message in the send queue; it leaves after delay_ms. The secure
// envelope is applied here, not when the entry falls due.
void queue_message(Module& m, HostInterface* host, const void* message, int length, int delay_ms);

// Frames and hands over a message without the envelope step: dropped while
// there is no link, replaced by status 9006 after repeated exceptions.
void transmit_message(Module& m, HostInterface* host, const uint8_t* message, int length);

// Running sum over the plain message bytes, with the shared seed, addend and
// multiplier.
uint32_t check_value(const uint8_t* bytes, size_t length);

}  // namespace kx
