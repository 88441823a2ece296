// The game server's side of a file transfer, and the client's update
// requests taken apart.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kestrix/shared_values.h"
#include "kxpeer/messages.h"
#include "kxpeer/update.h"

namespace kx::peer {

namespace {

// The message as text: its bytes up to the first NUL, which must be there.
std::optional<std::string> text_of(const Bytes& message) {
    const auto nul = std::find(message.begin(), message.end(), uint8_t{0});
    if (nul == message.end()) return std::nullopt;
    return std::string(message.begin(), nul);
}

// A decimal number with an optional minus sign filling the whole text.
std::optional<int32_t> whole_number(const std::string& text) {
    if (text.empty() || text.size() > 11) return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return static_cast<int32_t>(value);
}

}  // namespace

UpdateDelivery::UpdateDelivery(std::string name, Bytes file) : name_(std::move(name)), file_(std::move(file)) {}

Bytes UpdateDelivery::announcement() const {
    return file_announcement(static_cast<uint32_t>(file_.size()), md5_hex(file_), name_);
}

int UpdateDelivery::piece_count() const {
    return static_cast<int>((file_.size() + shared::kFilePieceLength - 1) / shared::kFilePieceLength);
}

Bytes UpdateDelivery::piece(int n) const {
    if (n < 0 || n >= piece_count()) return {};
    const size_t at = size_t(n) * shared::kFilePieceLength;
    const size_t length = std::min(file_.size() - at, size_t(shared::kFilePieceLength));
    return file_piece(static_cast<int16_t>(n), Bytes(file_.begin() + long(at), file_.begin() + long(at + length)));
}

std::vector<Bytes> UpdateDelivery::pieces_from(int n) const {
    std::vector<Bytes> out;
    for (int i = n < 0 ? 0 : n; i < piece_count(); ++i) out.push_back(piece(i));
    return out;
}

std::optional<PieceRequest> parse_piece_request(const Bytes& message) {
    const auto text = text_of(message);
    if (!text || text->size() < 6 || (*text)[0] != char(shared::kPieceRequestKind) || text->compare(1, 3, "UPD") != 0) {
        return std::nullopt;
    }
    const auto number = whole_number(text->substr(5));
    if (!number) return std::nullopt;
    return PieceRequest{(*text)[4], *number};
}

std::optional<PackageRequest> parse_package_request(const Bytes& message) {
    const auto text = text_of(message);
    if (!text || text->size() < 2) return std::nullopt;
    const char kind = (*text)[0];
    if (kind != shared::kAgentPackageRequest && kind != shared::kClientPackageRequest) return std::nullopt;
    const size_t blank = text->find(' ', 2);
    if (text->size() < 3 || (*text)[2] != ' ' || blank != 2) return std::nullopt;
    const size_t second = text->find(' ', 3);
    if (second == std::string::npos) return std::nullopt;
    const auto wanted = whole_number(text->substr(3, second - 3));
    const auto current = whole_number(text->substr(second + 1));
    if (!wanted || !current) return std::nullopt;
    return PackageRequest{kind, (*text)[1], *wanted, *current};
}

std::optional<std::string> parse_distress(const Bytes& message) {
    if (message.empty() || message[0] != shared::kDistressKind) return std::nullopt;
    return text_of(Bytes(message.begin() + 1, message.end()));
}

bool is_package_arrival(const Bytes& message) {
    return message.size() == 2 && message[0] == shared::kPackageArrivedKind && message[1] == 0;
}

}  // namespace kx::peer
