#include "kxpeer/screenshot_receiver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kestrix/shared_values.h"
#include "util/byte_reader.h"
#include "util/digest.h"

namespace kx::peer {

namespace {

constexpr size_t kMaxNameLength = 255;

// The message as text: up to its NUL, which must end it.
std::optional<std::string> message_text(const Bytes& message) {
    if (message.empty() || message.back() != 0) return std::nullopt;
    const auto* chars = reinterpret_cast<const char*>(message.data());
    const size_t length = strnlen(chars, message.size());
    if (length != message.size() - 1) return std::nullopt;
    return std::string(chars, length);
}

// A text read from the left; every read checks what is left.
struct Cursor {
    const std::string& text;
    size_t at = 0;

    bool done() const { return at == text.size(); }
    bool take(char c) {
        if (at >= text.size() || text[at] != c) return false;
        ++at;
        return true;
    }
    bool take(const char* word) {
        const size_t n = std::strlen(word);
        if (text.compare(at, n, word) != 0) return false;
        at += n;
        return true;
    }
    // A decimal number of 1 to 10 digits that fits 32 bits.
    std::optional<uint32_t> number() {
        uint64_t value = 0;
        size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 11) {
            value = value * 10 + uint64_t(text[at++] - '0');
            ++digits;
        }
        if (digits == 0 || digits > 10 || value > UINT32_MAX) return std::nullopt;
        return uint32_t(value);
    }
    std::optional<std::string> hex_digest() {
        if (text.size() - at < size_t(kDigestHexLength)) return std::nullopt;
        std::string digits = text.substr(at, size_t(kDigestHexLength));
        for (char c : digits) {
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
        }
        at += size_t(kDigestHexLength);
        return digits;
    }
};

}  // namespace

std::string upload_name(int32_t request_number) {
    char name[32];
    std::snprintf(name, sizeof name, shared::kUploadNameFormat, int(request_number));
    return name;
}

std::optional<ScreenshotNotice> parse_screenshot_notice(const Bytes& message) {
    if (message.empty() || message[0] != shared::kScreenshotReportKind) return std::nullopt;
    const auto text = message_text(message);
    if (!text) return std::nullopt;
    Cursor c{*text, 1};
    ScreenshotNotice notice;
    const auto sequence = c.number();
    if (!sequence) return std::nullopt;
    notice.sequence = *sequence;
    std::string failure;
    for (const char* fixed : shared::kScreenshotFailureTexts) failure += fixed;
    if (c.take(failure.c_str())) {
        notice.failed = true;
    } else {
        if (!c.take(shared::kScreenshotSeparator)) return std::nullopt;
        const auto digest = c.hex_digest();
        if (!digest || !c.take(shared::kScreenshotSeparator)) return std::nullopt;
        notice.digest_hex = *digest;
    }
    const auto cycles = c.number();
    if (!cycles || !c.take(' ')) return std::nullopt;
    const auto background = c.number();
    if (!background || !c.take(' ')) return std::nullopt;
    const auto changes = c.number();
    if (!changes || !c.done()) return std::nullopt;
    notice.cycles = *cycles;
    notice.background_cycles = *background;
    notice.focus_changes = *changes;
    return notice;
}

std::optional<UploadHeader> parse_upload_header(const Bytes& message) {
    if (message.empty() || message[0] != shared::kScreenshotHeaderKind) return std::nullopt;
    const auto text = message_text(message);
    if (!text) return std::nullopt;
    Cursor c{*text, 1};
    UploadHeader header;
    const auto length = c.number();
    if (!length || *length == 0 || *length > kMaxScreenshotFile || !c.take(' ')) return std::nullopt;
    header.length = *length;
    const auto digest = c.hex_digest();
    if (!digest || !c.take(' ') || c.done()) return std::nullopt;
    digest_from_hex(header.digest.data(), digest->c_str());
    header.kind = text->at(c.at++);
    if (header.kind < 'A' || header.kind > 'Z') return std::nullopt;
    header.name = text->substr(c.at);
    if (header.name.empty() || header.name.size() > kMaxNameLength) return std::nullopt;
    return header;
}

std::optional<UploadPiece> parse_upload_piece(const Bytes& message) {
    ByteReader r(message.data(), message.size());
    if (r.read_u8() != shared::kScreenshotPieceKind) return std::nullopt;
    UploadPiece piece;
    piece.number = r.read_u16_be();
    piece.kind = static_cast<char>(r.read_u8());
    if (!r.ok() || r.remaining == 0 || r.remaining > size_t(shared::kScreenshotPieceSize)) return std::nullopt;
    if (piece.kind < 'A' || piece.kind > 'Z') return std::nullopt;
    piece.data.resize(r.remaining);
    r.read_bytes(piece.data.data(), piece.data.size());
    return piece;
}

bool Upload::digest_ok() const {
    if (!complete()) return false;
    DigestState state;
    digest_of(state, file.data(), file.size(), 0);
    return std::memcmp(state.digest, header.digest.data(), header.digest.size()) == 0;
}

std::vector<uint16_t> Upload::missing() const {
    std::vector<uint16_t> out;
    for (size_t i = 0; i < have.size(); ++i) {
        if (!have[i]) out.push_back(uint16_t(i));
    }
    return out;
}

void ScreenshotReceiver::await_upload(int32_t request_number) {
    // Asked again (e.g. for missing pieces): what arrived stays, and the
    // request counts as the newest.
    for (auto it = awaited_.begin(); it != awaited_.end(); ++it) {
        if (it->request_number == request_number) {
            Awaited again = std::move(*it);
            awaited_.erase(it);
            awaited_.push_back(std::move(again));
            return;
        }
    }
    if (awaited_.size() >= kMaxAwaitedUploads) awaited_.pop_front();
    awaited_.push_back(Awaited{request_number, upload_name(request_number), nullptr});
}

void ScreenshotReceiver::forget_upload(int32_t request_number) {
    for (auto it = awaited_.begin(); it != awaited_.end(); ++it) {
        if (it->request_number == request_number) {
            awaited_.erase(it);
            return;
        }
    }
}

ScreenshotReceiver::Awaited* ScreenshotReceiver::awaited_by_name(const std::string& name) {
    for (Awaited& a : awaited_) {
        if (a.name == name) return &a;
    }
    return nullptr;
}

ScreenshotReceiver::Awaited* ScreenshotReceiver::awaited_by_kind(char kind) {
    for (Awaited& a : awaited_) {
        if (a.upload && a.upload->header.kind == kind) return &a;
    }
    return nullptr;
}

ScreenshotReceiver::Event ScreenshotReceiver::take(const Bytes& message) {
    if (message.empty()) return Event::none;
    switch (message[0]) {
        case shared::kScreenshotReportKind: {
            auto notice = parse_screenshot_notice(message);
            if (!notice) return Event::rejected;
            if (notices_.size() >= kNoticesKept) notices_.pop_front();
            notices_.push_back(std::move(*notice));
            notice_count_ += 1;
            return Event::notice;
        }
        case shared::kScreenshotHeaderKind: {
            auto header = parse_upload_header(message);
            if (!header) return Event::rejected;
            Awaited* awaited = awaited_by_name(header->name);
            if (awaited == nullptr) return Event::rejected;
            // A kind letter names one upload at a time: the client hands the
            // letters out in turn, so an older upload under it is over.
            if (Awaited* other = awaited_by_kind(header->kind); other != nullptr && other != awaited) {
                other->upload.reset();
            }
            Upload* upload = awaited->upload.get();
            const bool same = upload != nullptr && upload->header.kind == header->kind &&
                              upload->header.length == header->length && upload->header.digest == header->digest;
            if (!same) {
                awaited->upload = std::make_unique<Upload>();
                upload = awaited->upload.get();
                upload->header = *header;
                upload->file.assign(header->length, 0);
                upload->have.assign((header->length + shared::kScreenshotPieceSize - 1) / shared::kScreenshotPieceSize,
                                    false);
            }
            upload->headers += 1;
            return Event::header;
        }
        case shared::kScreenshotPieceKind: {
            auto piece = parse_upload_piece(message);
            if (!piece) return Event::rejected;
            Awaited* awaited = awaited_by_kind(piece->kind);
            if (awaited == nullptr || piece->number >= awaited->upload->have.size()) return Event::rejected;
            Upload& upload = *awaited->upload;
            const size_t offset = size_t(piece->number) * shared::kScreenshotPieceSize;
            const size_t expected = std::min<size_t>(shared::kScreenshotPieceSize, upload.file.size() - offset);
            if (piece->data.size() != expected) return Event::rejected;
            std::memcpy(upload.file.data() + offset, piece->data.data(), expected);
            if (!upload.have[piece->number]) {
                upload.have[piece->number] = true;
                upload.pieces_received += 1;
            }
            pieces_taken_ += 1;
            return Event::piece;
        }
        default: return Event::none;
    }
}

const Upload* ScreenshotReceiver::upload_for(int32_t request_number) const {
    for (const Awaited& a : awaited_) {
        if (a.request_number == request_number) return a.upload.get();
    }
    return nullptr;
}

const Upload* ScreenshotReceiver::upload(char kind) const {
    for (const Awaited& a : awaited_) {
        if (a.upload && a.upload->header.kind == kind) return a.upload.get();
    }
    return nullptr;
}

}  // namespace kx::peer
