#include "server/connect_text.h"

#include <cstring>

#include "kestrix/shared_values.h"
#include "util/text.h"

namespace kx {

namespace {
constexpr int kConnectTextSize = 129;
constexpr int kConnectTextKind = 2;
constexpr const char* kTooLongText = "Max Packet Length Reached";
}  // namespace

const char* append_connect_text(Module& m, int kind, char* buffer, int* length) {
    if (!m.enabled || kind != kConnectTextKind || buffer == nullptr || length == nullptr || *length < 0) return nullptr;
    const char* id = m.host != nullptr ? m.host->player_id_text : "";
    char text[kConnectTextSize];
    format_bounded(text, sizeof text, " *%.32s", id);
    const int n = static_cast<int>(std::strlen(text));
    if (*length >= shared::kMaxMessageLength - n) return kTooLongText;
    std::memcpy(buffer + *length, text, size_t(n) + 1);
    *length += n;
    return nullptr;
}

}  // namespace kx
