// Screenshots as the game server receives them from one client: the
// announcement of an encoded screenshot (or the report that none could be
// taken), then, as the server's upload command asks, a header and the pieces
// of the PNG file, which are put back together and checked against the
// header's MD5. Only uploads the server asked for are taken: it names their
// request numbers first, and a header under any other name is turned away
// before anything is allocated for it.
//
//   ScreenshotReceiver receiver;
//   send(screenshot_request(flag, 7, params));
//   receiver.await_upload(7);
//   for (const Bytes& message : messages_from_client) receiver.take(message);
//   if (const auto* upload = receiver.upload_for(7); upload && upload->complete())
//       use(upload->file);   // digest_ok() tells whether it matches the header
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kxpeer/wire.h"

namespace kx::peer {

// The largest file the receiver accepts. A server screenshot holds at most
// 82,000 image pixels (the client's pixel budget), 246,000 bytes of RGB that
// may not compress; the frame and the five text lines around them are plain
// colour that deflate shrinks a thousandfold, so the client's largest PNG
// stays near 300 KB (248 KB wide, 304 KB tall for noise at the budget).
// 1 MiB leaves room for that and is all a hostile client can make the
// server hold per awaited upload (the 16-bit piece numbers could claim
// 64 MiB).
inline constexpr uint32_t kMaxScreenshotFile = 1u << 20;
// Uploads awaited at once: the client holds twelve screenshots.
inline constexpr size_t kMaxAwaitedUploads = 12;
// Notices kept for reading; older ones are only counted.
inline constexpr size_t kNoticesKept = 32;

// The name the client gives the upload of a request number.
std::string upload_name(int32_t request_number);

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
        rejected,      // malformed, an upload not awaited, or a piece that does not fit
    };

    // The server asked for the upload of the screenshot with this request
    // number: a screenshot request with an upload command, or an upload
    // command for a screenshot the client announced (the one the handshake
    // takes has number 0). Its header is taken from now on; asking again
    // keeps what arrived. At most kMaxAwaitedUploads are awaited; one more
    // drops the oldest with its file.
    void await_upload(int32_t request_number);
    // Drops an awaited upload and its file, e.g. once the file was saved.
    void forget_upload(int32_t request_number);

    // Takes one message from the client (envelope already removed).
    Event take(const Bytes& message);

    // The last kNoticesKept notices, oldest first, and how many came in all.
    const std::deque<ScreenshotNotice>& notices() const { return notices_; }
    uint64_t notice_count() const { return notice_count_; }
    // The upload of an awaited request number once its header came, or null.
    const Upload* upload_for(int32_t request_number) const;
    // The upload that the kind letter names now, or null.
    const Upload* upload(char kind) const;
    // Pieces taken into an upload, repeats included.
    uint64_t pieces_taken() const { return pieces_taken_; }

private:
    struct Awaited {
        int32_t request_number = 0;
        std::string name;
        std::unique_ptr<Upload> upload;  // from its header on
    };
    Awaited* awaited_by_name(const std::string& name);
    Awaited* awaited_by_kind(char kind);

    std::deque<ScreenshotNotice> notices_;
    uint64_t notice_count_ = 0;
    std::deque<Awaited> awaited_;
    uint64_t pieces_taken_ = 0;
};

}  // namespace kx::peer
