#include "session.h"

#include "kxpeer/answers.h"
#include "kxpeer/queries.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

namespace kxserver {

namespace {
constexpr uint64_t kProbeIntervalMs = 1000;
constexpr uint64_t kVersionIntervalMs = 2000;
// Messages kept until the script reads them; a client that floods (or a
// server without a script, which reads none) drops the oldest.
constexpr size_t kMaxUnread = 1024;
}  // namespace

Session::Session(kxtools::UdpEndpoint& socket, std::string address, int port, const kx::peer::VersionInfo& version,
                 std::function<void(const std::string&)> log)
    : socket_(socket), address_(std::move(address)), port_(port), link_(version), log_(std::move(log)) {}

void Session::send(const Bytes& message, const std::string& what) {
    socket_.send(address_, port_, link_.frame(message));
    log_("-> " + what + (link_.keyed() ? " (enciphered)" : " (plain)"));
}

void Session::take(const Bytes& datagram) {
    kx::peer::ServerLink::Received got = link_.receive(datagram);
    if (got.frame.status != kx::peer::FrameStatus::ok) {
        log_("<- unreadable frame: " + readable(datagram, 40));
        return;
    }
    const auto screenshot_event = screenshots_.take(got.message);
    if (screenshot_event == kx::peer::ScreenshotReceiver::Event::none) describe(got);
    else describe_screenshot(got, screenshot_event);
    if (const auto asked = kx::peer::parse_cvar_list_request(got.message)) {
        last_list_request_ = kxtools::now_ms();
        if (!cvar_lines_.empty()) send_cvar_lines(size_t(std::max(*asked, 0)));
    }
    if (const auto request = kx::peer::parse_package_request(got.message)) serve_package(*request);
    if (const auto piece = kx::peer::parse_piece_request(got.message)) {
        ++piece_requests_;
        pieces_to_send_.clear();
        if (delivery_ && piece->piece >= 0) {
            for (Bytes& p : delivery_->pieces_from(piece->piece)) pieces_to_send_.push_back(std::move(p));
        }
    }
    if (got.restarted) {
        log_("   the module restarted: handshake again");
        version_sent_at_ = 0;
    }
    if (received_.size() >= kMaxUnread) received_.pop_front();
    received_.push_back(std::move(got));
}

void Session::describe_screenshot(const kx::peer::ServerLink::Received& got,
                                  kx::peer::ScreenshotReceiver::Event event) {
    using Event = kx::peer::ScreenshotReceiver::Event;
    if (event == Event::notice) {
        const kx::peer::ScreenshotNotice& n = screenshots_.notices().back();
        log_("<- screenshot " + std::to_string(n.sequence) +
             (n.failed ? " could not be taken" : " is ready, MD5 " + n.digest_hex));
    } else if (event == Event::header) {
        if (const auto header = kx::peer::parse_upload_header(got.message)) {
            log_("<- upload " + std::string(1, header->kind) + ": " + readable(header->name) + ", " +
                 std::to_string(header->length) + " bytes");
        }
    } else if (event == Event::rejected) {
        log_("<- screenshot message that does not fit: " + readable(got.message, 40));
    }
    // Pieces come by the hundred: the step that waits for them tells.
}

void Session::describe(const kx::peer::ServerLink::Received& got) {
    std::string how = got.enciphered ? "enciphered" : "plain";
    if (got.envelope.status == kx::peer::EnvelopeStatus::ok) how += ", in an envelope";
    if (got.identifier) {
        char session[16];
        std::snprintf(session, sizeof session, "%08X", got.identifier->session_id);
        log_("<- identifier answer: session " + std::string(session) + ", player " + readable(got.identifier->player_id));
    } else if (got.acknowledged) {
        log_("<- acknowledgement of the version message (" + how + ")");
    } else if (const auto asked = kx::peer::parse_cvar_list_request(got.message)) {
        log_("<- cvar check list request, " + std::to_string(*asked) + " lines held (" + how + ")");
    } else if (const auto report = kx::peer::parse_cvar_report(got.message)) {
        log_(std::string("<- cvar ") + (report->violation_report ? "report" : "value") + ": " + readable(report->name) +
             " = \"" + readable(report->value) + "\" (" + how + ")");
    } else if (const auto request = kx::peer::parse_package_request(got.message)) {
        log_(std::string("<- package request: ") + (request->kind == 'E' ? "agent" : "client module") + " version " +
             std::to_string(request->wanted) + " for platform " + readable(std::string(1, request->platform_letter)) + ", running " +
             std::to_string(request->current) + " (" + how + ")");
    } else if (const auto piece = kx::peer::parse_piece_request(got.message)) {
        log_("<- piece request: from piece " + std::to_string(piece->piece) + " (" + how + ")");
    } else if (const auto text = kx::peer::parse_distress(got.message)) {
        log_("<- distress report: " + readable(*text) + " (" + how + ")");
    } else if (got.status) {
        log_("<- status " + std::to_string(*got.status) + " (" + how + ")");
    } else {
        log_("<- message '" + readable(got.message) + "' (" + how + ")");
    }
}

void Session::serve_package(const kx::peer::PackageRequest& request) {
    const char module_letter = request.kind == 'E' ? 'a' : 'c';
    const kx::peer::PackageInfo info{module_letter, char(std::tolower(request.platform_letter)),
                                     uint32_t(request.wanted)};
    const std::string name = kx::peer::package_file_name(info);
    std::ifstream in(package_folder_ + "/" + name, std::ios::binary);
    if (package_folder_.empty() || !in) {
        log_("   no package " + name + " to serve");
        return;
    }
    Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    delivery_ = std::make_unique<kx::peer::UpdateDelivery>(name, std::move(file));
    send(delivery_->announcement(), "file announcement: " + name + ", " + std::to_string(delivery_->file().size()) +
                                        " bytes in " + std::to_string(delivery_->piece_count()) + " pieces");
    pieces_to_send_.clear();
    for (Bytes& p : delivery_->pieces_from(0)) pieces_to_send_.push_back(std::move(p));
    delivered_package_ = name;
}

void Session::request_screenshot(int32_t request_number, const std::array<int32_t, 5>& params) {
    const uint32_t flag = kx::peer::screenshot_flag(link_.version_info().link_numbers[2], true);
    // Asked for: only now does its upload get memory here.
    screenshots_.await_upload(request_number);
    send(kx::peer::screenshot_request(flag, request_number, params),
         "screenshot request " + std::to_string(request_number));
}

void Session::want_agent_version(int version, const kx::peer::LinkNumbers& numbers) {
    kx::peer::VersionInfo info = link_.version_info();
    info.wanted_agent_version = version;
    info.link_numbers = numbers;
    const uint32_t session = link_.session_id();
    link_ = kx::peer::ServerLink(info);
    link_.set_session_id(session);
    version_sent_at_ = 0;
}

void Session::tick(uint64_t now) {
    if (!pieces_to_send_.empty()) {
        const size_t left = pieces_to_send_.size();
        send(pieces_to_send_.front(), "file piece " + std::to_string(delivery_->piece_count() - int(left) + 1) + " of " +
                                          std::to_string(delivery_->piece_count()));
        pieces_to_send_.pop_front();
    }
    if (link_.keyed()) return;
    if (link_.session_id() == 0) {
        if (now - probe_sent_at_ >= kProbeIntervalMs) {
            // A frame for an unknown session makes the module say who it is.
            probe_sent_at_ = now;
            send(kx::peer::console_message("Kestrix reference server", false), "probe (console message)");
        }
        return;
    }
    if (version_sent_at_ == 0 || now - version_sent_at_ >= kVersionIntervalMs) {
        version_sent_at_ = now;
        const kx::peer::VersionInfo& v = link_.version_info();
        send(link_.version(), "version message: server " + std::to_string(v.server_version) + ", wants client " +
                                  std::to_string(v.wanted_client_version) + " and agent " +
                                  std::to_string(v.wanted_agent_version) + ", assigns " + v.assigned_id);
    }
}

void Session::require_cvars(const std::vector<std::string>& lines) {
    cvar_lines_ = lines;
    cvar_lines_.push_back(kx::peer::cvar_count_line(int(lines.size())));
    send_cvar_lines(0);
}

void Session::send_cvar_lines(size_t from) {
    while (from < cvar_lines_.size()) {
        size_t sent = 0;
        const Bytes message = kx::peer::cvar_check_message(cvar_lines_, from, &sent);
        send(message, "cvar check lines " + std::to_string(from + 1) + " to " + std::to_string(from + sent));
        if (sent == 0) break;
        from += sent;
    }
}

std::deque<kx::peer::ServerLink::Received> Session::take_received() {
    std::deque<kx::peer::ServerLink::Received> out;
    out.swap(received_);
    return out;
}

}  // namespace kxserver
