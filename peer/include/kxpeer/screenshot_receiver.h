// Screenshots as the game server receives them from one client: the
// announcement of an encoded screenshot (or the report that none could be
// taken), then, as the server's upload command asks, a header and the pieces
// of the PNG file, which are put back together and checked against the
// header's MD5.
//
//   ScreenshotReceiver receiver;
//   for (const Bytes& message : messages_from_client) receiver.take(message);
//   if (const auto* upload = receiver.upload('A'); upload && upload->complete())
//       use(upload->file);   // digest_ok() tells whether it matches the header
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kxpeer/wire.h"

namespace kx::peer {

// The largest file the receiver accepts; the 16-bit piece numbers could
// address 64 MiB, more than any screenshot the client makes.
inline constexpr uint32_t kMaxScreenshotFile = 8u << 20;

// Kind 1 from the client: a screenshot is ready (announcement) or could not
// be taken (failure), with the client's foreground counters.
struct ScreenshotNotice {
    uint32_t sequence = 0;
    bool failed = false;
    std::string digest_hex;  // announcement only: MD5 of the PNG file
    uint32_t cycles = 0;
    uint32_t background_cycles = 0;
    uint32_t focus_changes = 0;
};
std::optional<ScreenshotNotice> parse_screenshot_notice(const Bytes& message);

// 'G': the header of an upload.
struct UploadHeader {
    uint32_t length = 0;
    std::array<uint8_t, 16> digest{};
    char kind = 0;  // 'A' to 'Z'
    std::string name;
};
std::optional<UploadHeader> parse_upload_header(const Bytes& message);

// 'H': one piece of an upload.
struct UploadPiece {
    uint16_t number = 0;
    char kind = 0;
    Bytes data;
};
std::optional<UploadPiece> parse_upload_piece(const Bytes& message);

// One file being put back together.
struct Upload {
    UploadHeader header;
    Bytes file;                 // header.length bytes; pieces not yet received are zero
    std::vector<bool> have;     // by piece number
    uint32_t pieces_received = 0;  // distinct pieces
    uint32_t headers = 0;       // how often the header came

    bool complete() const { return pieces_received == have.size(); }
    bool digest_ok() const;     // complete and matching the header's MD5
    std::vector<uint16_t> missing() const;
};

class ScreenshotReceiver {
public:
    enum class Event {
        none,          // not a screenshot message
        notice,        // an announcement or failure report
        header,
        piece,
        rejected,      // malformed, or a piece that does not fit its upload
    };

    // Takes one message from the client (envelope already removed).
    Event take(const Bytes& message);

    const std::vector<ScreenshotNotice>& notices() const { return notices_; }
    const Upload* upload(char kind) const;
    // Every piece received, in order of arrival, as (kind, number).
    const std::vector<std::pair<char, uint16_t>>& pieces_seen() const { return pieces_seen_; }

private:
    std::vector<ScreenshotNotice> notices_;
    std::map<char, Upload> uploads_;
    std::vector<std::pair<char, uint16_t>> pieces_seen_;
};

}  // namespace kx::peer
