// Messages to the game server: framed at once, or queued with a delay.
#pragma once
#include <cstdint>
#include "host/module.h"
namespace kx {
// Frames a message (plain or enciphered) and hands it to the host now.
void send_message(Module& m, HostInterface* host, const void* message, int length);
// Stores a message in the send queue; it leaves after delay_ms.
void queue_message(Module& m, HostInterface* host, const void* message, int length, int delay_ms);
}  // namespace kx
