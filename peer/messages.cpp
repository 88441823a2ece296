#include "kxpeer/messages.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "kestrix/shared_values.h"

namespace kx::peer {

namespace {

std::string format(const char* fmt, int a, int b) {
    char text[64];
    std::snprintf(text, sizeof text, fmt, a, b);
    return text;
}

// The text of a message that ends in its only NUL.
std::optional<std::string> text_of(const Bytes& message) {
    if (message.empty() || message.back() != 0) return std::nullopt;
    std::string text(message.begin(), message.end() - 1);
    if (text.find('\0') != std::string::npos) return std::nullopt;
    return text;
}

// The word separators of the client's argument list.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void check_identifier(const std::string& id) {
    if (!client_can_hold_id(id)) {
        throw std::invalid_argument("kxpeer: the client cannot hold the identifier \"" + id + "\"");
    }
}

Bytes finished(Bytes message) {
    if (message.size() > size_t(shared::kMaxMessageLength)) {
        throw std::length_error("kxpeer: message of " + std::to_string(message.size()) +
                                " bytes; the client takes at most " + std::to_string(shared::kMaxMessageLength));
    }
    return message;
}

}  // namespace

bool client_can_hold_id(const std::string& id) {
    if (id.size() > size_t(shared::kMaxAssignedIdLength)) return false;
    // The version message is split into words: a blank would end the word
    // early and a leading quote would be taken as quoting.
    if (!id.empty() && id[0] == '"') return false;
    for (char c : id) {
        if (c == '\0' || is_blank(c)) return false;
    }
    return true;
}

std::string client_held_id(const std::string& assigned_id) {
    check_identifier(assigned_id);
    if (assigned_id.empty() || assigned_id[0] == '?') return "?";
    return assigned_id;
}

Bytes text_message(uint8_t kind, const std::string& text) {
    Bytes out;
    out.reserve(text.size() + 2);
    out.push_back(kind);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    return finished(std::move(out));
}

Bytes version_message(const VersionInfo& v) {
    check_identifier(v.assigned_id);
    char text[160];
    std::snprintf(text, sizeof text, "%c %d %d %d %u %u %u %u ", v.server_kind, int(v.server_version),
                  int(v.wanted_client_version), int(v.wanted_agent_version), unsigned(v.link_numbers[0]),
                  unsigned(v.link_numbers[1]), unsigned(v.link_numbers[2]), unsigned(v.link_numbers[3]));
    return text_message(shared::kServerVersion, text + v.assigned_id);
}

Bytes console_message(const std::string& text, bool logged) {
    return text_message(shared::kServerConsoleText, logged ? shared::kConsoleMarker + text : text);
}

Bytes addressed_message(const std::string& assigned_id, uint32_t third_link_number, const Bytes& inner) {
    const std::string id = client_held_id(assigned_id);
    Bytes out{shared::kServerAddressed};
    out.insert(out.end(), id.begin(), id.end());
    out.insert(out.end(), inner.begin(), inner.end());
    const unsigned factor = third_link_number & 0xFF;
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        const unsigned mask = factor * unsigned(i + shared::kAddressedMaskOffset) + uint8_t(id[i % id.size()]);
        out[i + 1] ^= static_cast<uint8_t>(mask);
    }
    return finished(std::move(out));
}

Bytes host_action_trigger() { return text_message(shared::kServerHostAction, shared::kHostActionTrigger); }

Bytes screenshot_request(uint32_t flag, int32_t request_number, const std::array<int32_t, 5>& p) {
    char text[160];
    std::snprintf(text, sizeof text, "0 %u %d %d %d %d %d %d", unsigned(flag), int(request_number), int(p[0]),
                  int(p[1]), int(p[2]), int(p[3]), int(p[4]));
    return text_message(shared::kServerScreenshotRequest, text);
}

uint32_t screenshot_flag(uint32_t third_link_number, bool take) {
    // flag XOR n is then 0 (tenths even) or 10 (tenths odd).
    return third_link_number ^ (take ? 0u : 10u);
}

Bytes upload_command(uint32_t sequence, const std::string& command) {
    return text_message(shared::kServerUploadCommand, std::to_string(sequence) + " " + command);
}

Bytes screenshot_restart(char image_kind, const std::string& position) {
    return text_message(shared::kServerScreenshotRestart, std::string(shared::kRestartPrefix) + image_kind + position);
}

Bytes file_announcement(uint32_t size, const std::string& digest_hex, const std::string& name) {
    return text_message(shared::kServerFileAnnouncement, std::to_string(size) + " " + digest_hex + " " + name);
}

Bytes file_piece(int16_t number, const Bytes& content) {
    if (content.size() > size_t(shared::kFilePieceLength)) {
        throw std::length_error("kxpeer: a file piece holds at most " + std::to_string(shared::kFilePieceLength) + " bytes");
    }
    Bytes out;
    out.reserve(3 + content.size());
    out.push_back(shared::kServerFilePiece);
    out.push_back(static_cast<uint8_t>(uint16_t(number) >> 8));
    out.push_back(static_cast<uint8_t>(number));
    out.insert(out.end(), content.begin(), content.end());
    return finished(std::move(out));
}

Bytes protection_challenge(uint32_t value, const std::string& text) {
    Bytes out{shared::kServerProtectionChallenge};
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    return finished(std::move(out));
}

Bytes scan_signatures(const Bytes& records) {
    Bytes out;
    out.reserve(records.size() + 1);
    out.push_back(shared::kServerScanSignatures);
    out.insert(out.end(), records.begin(), records.end());
    return finished(std::move(out));
}

std::optional<int> parse_status_reply(const Bytes& message) {
    const auto text = text_of(message);
    if (!text) return std::nullopt;
    int kind = 0;
    int status = 0;
    char c = 0;
    // The reply's own format reads it back; formatting the result again must
    // give the same text, which rejects trailing junk and signs.
    if (std::sscanf(text->c_str(), shared::kStatusReplyFormat, &c, &status) != 2) return std::nullopt;
    kind = static_cast<uint8_t>(c);
    if (kind != shared::kStatusReplyKind) return std::nullopt;
    if (format(shared::kStatusReplyFormat, kind, status) != *text) return std::nullopt;
    return status;
}

bool is_acknowledgement(const Bytes& message) {
    const auto text = text_of(message);
    return text && *text == format(shared::kAcknowledgementFormat, shared::kAcknowledgementKind,
                                   shared::kAcknowledgementValue);
}

std::optional<IdentifierAnswer> parse_identifier_answer(const Bytes& message) {
    if (message.size() < 6 || message[0] != shared::kIdentifierAnswerKind || message.back() != 0) return std::nullopt;
    IdentifierAnswer answer;
    for (int i = 0; i < 4; ++i) answer.session_id |= uint32_t{message[size_t(1 + i)]} << (8 * i);
    answer.player_id.assign(message.begin() + 5, message.end() - 1);
    if (answer.player_id.find('\0') != std::string::npos) return std::nullopt;
    return answer;
}

}  // namespace kx::peer
