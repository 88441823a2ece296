// The handlers of the server message kinds that the server link owns
// (shared::ServerMessageKind), one group per file. Each receives the message
// without its kind byte; text handlers may rely on a NUL after the given
// length.
#pragma once

#include <cstdint>

#include "host/module.h"

namespace kx {

// Names under which the module asks the host (or its extension) to act
// (handshake.cpp, warning.cpp, console_message.cpp).
inline constexpr const char* kAutoexecActionName = "kxautoex";    // extension: "exec <KX_AUTOEXEC>"
inline constexpr const char* kWarningActionName = "kxnotice";     // extension: a warning text
inline constexpr const char* kWarningExtensionPrefix = "KX ";
inline constexpr const char* kServerActionName = "kxsrvact";      // host_action: the trigger text
inline constexpr const char* kServerConsolePrefix = "[KX Server] ";  // 12 characters

// ---- handshake.cpp
// 'C': version handshake, assigned identifier and link numbers.
void handle_version_message(Module& m, HostInterface* host, char* text);

// ---- console_message.cpp
// 'A': a text for the player's console.
void handle_console_message(Module& m, HostInterface* host, const char* text);
// 8: asks the host to run its action when the text is the trigger.
void handle_host_action_trigger(Module& m, HostInterface* host, const char* text);

// ---- addressed.cpp
// 3: an inner message for this player alone, masked with the identifier.
void handle_addressed_message(Module& m, HostInterface* host, int length, uint8_t* text);

// ---- screenshot_control.cpp
// 'I': screenshot request. Returns true when the flag passed the parity rule
// and a server slot was asked for (which does nothing while not armed).
bool handle_screenshot_request(Module& m, HostInterface* host, char* text);
// 1: upload command for the slot with the given sequence number.
void handle_upload_command(Module& m, char* text);
// 'O': restart the upload of one image kind at a position.
void handle_screenshot_restart(Module& m, int length, const char* text);

// ---- protection_inbox.cpp
// 9: data for the protection checks, kept as it came ('S' goes to the
// scans, protection/scans.h).
void store_protection_challenge(Module& m, int length, const uint8_t* data);

}  // namespace kx
