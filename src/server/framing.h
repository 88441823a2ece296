// Messages to the game server, framed and handed to the host (the delayed
// ones wait in server/send_queue.h first).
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

// Step 1 of sending: the message in the secure envelope, written to wrapped
// (kMaxMessageLength bytes) with length updated, while the envelope is
// active; otherwise the message itself. The identifier answer, which must
// reach a server that does not know this client yet as a plain frame, is
// never wrapped.
const uint8_t* apply_envelope(Module& m, const uint8_t* message, int& length, uint8_t* wrapped);

// Frames and hands over a message without the envelope step: dropped while
// there is no link, replaced by status 9006 after repeated exceptions.
// True when the host got the frame. Recorded for kx_SentList unless the
// caller recorded it already (the send queue).
bool transmit_message(Module& m, HostInterface* host, const uint8_t* message, int length, bool record = true);

// Running sum over the plain message bytes, with the shared seed, addend and
// multiplier.
uint32_t check_value(const uint8_t* bytes, size_t length);

}  // namespace kx
