#include "session.h"

#include <cstdio>
#include <utility>

namespace kxserver {

namespace {
// Messages kept until the script reads them; a client that floods (or a
// server without a script, which reads none) drops the oldest.
constexpr size_t kMaxUnread = 1024;
}  // namespace

void log_line(const std::string& text) {
    // Client texts in the line are already readable(); this keeps any that
    // slipped through on one line.
    std::printf("[server] %s\n", readable(text, std::string::npos).c_str());
    std::fflush(stdout);
}

Session::Session(kx_server* server, kxtools::UdpEndpoint& socket, std::string address, int port)
    : server_(server), socket_(socket), address_(std::move(address)), port_(port) {}

Session::~Session() {
    kx_server_client_left(server_, kSlot);
    flush();
}

void Session::note(const kx_server_event& e) {
    switch (e.kind) {
        case KX_SERVER_EVENT_LOG: log_line(e.text); break;
        case KX_SERVER_EVENT_MESSAGE:
            if (received_.size() >= kMaxUnread) received_.pop_front();
            received_.emplace_back(e.data, e.data + e.size);
            break;
        case KX_SERVER_EVENT_KICK:
            if (kick_reason_.empty()) kick_reason_ = e.text;
            break;
        case KX_SERVER_EVENT_SCREENSHOT: screenshots_.push_back(Saved{e.number, e.ok != 0, e.text, e.md5, e.size}); break;
        case KX_SERVER_EVENT_UPDATE_DELIVERED:
            delivered_ = e.name;
            piece_requests_ = e.code;
            break;
        default: break;
    }
}

void Session::flush() {
    unsigned char buffer[KX_SERVER_MAX_PAYLOAD];
    size_t size = 0;
    int slot = 0;
    while (kx_server_next_payload(server_, &slot, buffer, sizeof buffer, &size) == KX_SERVER_OK) {
        if (slot == kSlot) socket_.send(address_, port_, buffer, size);
    }
    kx_server_event event;
    while (kx_server_next_event(server_, &event) == KX_SERVER_OK) note(event);
}

kx_server_client_state Session::state() const {
    kx_server_client_state s{};
    s.struct_size = sizeof s;
    kx_server_client_info(server_, kSlot, &s);
    return s;
}

bool Session::handshaken() const { return state().linked != 0; }

Bytes Session::framed_console_line(const std::string& text) {
    flush();
    kx_server_send_console(server_, kSlot, text.c_str());
    unsigned char buffer[KX_SERVER_MAX_PAYLOAD];
    size_t size = 0;
    if (kx_server_next_payload_for(server_, kSlot, buffer, sizeof buffer, &size) != KX_SERVER_OK) return {};
    return Bytes(buffer, buffer + size);
}

std::deque<Bytes> Session::take_received() {
    std::deque<Bytes> out;
    out.swap(received_);
    return out;
}

}  // namespace kxserver
