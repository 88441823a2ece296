// Server messages to the client, and the client's answers taken apart. A
// message is its kind byte followed by its body; text messages end in NUL.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "kestrix/shared_values.h"
#include "kxpeer/wire.h"

namespace kx::peer {

// ---- Messages to the client -------------------------------------------------

// What the game server announces in its version message ('C').
struct VersionInfo {
    char server_kind = 'K';
    int32_t server_version = 1092;       // thousandths: 1092 is 1.092
    int32_t wanted_client_version = 1289;
    int32_t wanted_agent_version = 0;
    LinkNumbers link_numbers{};
    std::string assigned_id;             // empty: none assigned
};

// Whether the client can hold id as its assigned identifier: at most
// shared::kMaxAssignedIdLength characters, no blank (space, tab, CR, LF) or
// NUL, no leading double quote. Builders given any other identifier throw
// std::invalid_argument.
bool client_can_hold_id(const std::string& id);

// The identifier the client holds after a version message assigned id:
// "?" for an empty one or one that begins with '?', otherwise id itself.
// Addressed messages are masked with it.
std::string client_held_id(const std::string& assigned_id);

// kind, the text, NUL.
Bytes text_message(uint8_t kind, const std::string& text);

// 'C': kind character, versions, the four link numbers, the identifier.
Bytes version_message(const VersionInfo& info);

// 'A': a console line; logged ones carry the marker and are always written
// to the player's log file.
Bytes console_message(const std::string& text, bool logged);

// 3: an inner message for one player, masked as the client unmasks it: with
// client_held_id(assigned_id) and the third link number. The client answers
// with a status (see parse_status_reply).
Bytes addressed_message(const std::string& assigned_id, uint32_t third_link_number, const Bytes& inner);

// 8: the host-action trigger.
Bytes host_action_trigger();

// 'I': screenshot request. The client takes the screenshot when
// (flag XOR third link number) / 10 is even; screenshot_flag() picks one.
Bytes screenshot_request(uint32_t flag, int32_t request_number, const std::array<int32_t, 5>& params);
uint32_t screenshot_flag(uint32_t third_link_number, bool take);

// 1: upload command for the slot with that sequence number.
Bytes upload_command(uint32_t sequence, const std::string& command);

// 'O': restart the upload of image kind at position ("-" = from the start).
Bytes screenshot_restart(char image_kind, const std::string& position);

// 'G': file announcement; 'H': one piece of at most shared::kFilePieceLength
// bytes (more throws std::length_error).
Bytes file_announcement(uint32_t size, const std::string& digest_hex, const std::string& name);
Bytes file_piece(int16_t number, const Bytes& content);

// 'B' server query, 'K' cvar check list, 'N' agent request: kind + text.
inline Bytes server_query(const std::string& text) { return text_message(shared::kServerQuery, text); }
inline Bytes cvar_check_list(const std::string& text) { return text_message(shared::kServerCvarChecks, text); }
inline Bytes agent_request(const std::string& text) { return text_message(shared::kServerAgentRequest, text); }

// 9: protection challenge (value little-endian, then text); 'S': signatures.
Bytes protection_challenge(uint32_t value, const std::string& text);
Bytes scan_signatures(const Bytes& records);

// ---- Answers from the client ------------------------------------------------

// A status reply: the status number, or none when the message is not one.
std::optional<int> parse_status_reply(const Bytes& message);

// The acknowledgement of a version message that the client accepted.
bool is_acknowledgement(const Bytes& message);

// 'J': the client's session id and player identifier, sent when a plain
// frame named a session the client does not have.
struct IdentifierAnswer {
    uint32_t session_id = 0;
    std::string player_id;
};
std::optional<IdentifierAnswer> parse_identifier_answer(const Bytes& message);

}  // namespace kx::peer
