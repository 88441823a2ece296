// One connected host as the reference game server sees it: the game
// connection, the anti-cheat link to its module (handshake, enciphered
// frames) and a readable log of every exchange.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kxpeer/screenshot_receiver.h"
#include "kxpeer/server_link.h"
#include "kxpeer/update.h"
#include "readable.h"
#include "udp_endpoint.h"

namespace kxserver {

using kx::peer::Bytes;

class Session {
public:
    Session(kxtools::UdpEndpoint& socket, std::string address, int port, const kx::peer::VersionInfo& version,
            std::function<void(const std::string&)> log);

    const std::string& address() const { return address_; }
    int port() const { return port_; }
    kx::peer::ServerLink& link() { return link_; }

    // A datagram from this host: game control or a module frame.
    void take(const Bytes& datagram);
    // Drives the handshake: probe until the session is known, then the
    // version message until the module acknowledges.
    void tick(uint64_t now);
    bool handshaken() const { return link_.keyed(); }
    // Starts the handshake again, e.g. with new link numbers or versions.
    void restart_handshake() { version_sent_at_ = 0; }

    // Sends bytes as they are, unframed.
    void send_raw(const Bytes& datagram) { socket_.send(address_, port_, datagram); }
    // Frames and sends one message to the module.
    void send(const Bytes& message, const std::string& what);

    // The cvar checks this server requires: sent now, and again from the
    // line the module names whenever it asks for the list.
    void require_cvars(const std::vector<std::string>& lines);
    uint64_t last_list_request() const { return last_list_request_; }

    // Update packages are served from this folder, by the name the
    // package maker gives them.
    void set_package_folder(const std::string& folder) { package_folder_ = folder; }
    // Wants another agent version: new link numbers and the version message
    // again, so the module fetches, checks and loads that version.
    void want_agent_version(int version, const kx::peer::LinkNumbers& numbers);
    // The package delivered last and how often its pieces were asked for again.
    const std::string& delivered_package() const { return delivered_package_; }
    int piece_requests() const { return piece_requests_; }

    // Asks for a screenshot with its upload: the request with the default
    // upload command, and the receiver awaits the upload of that number.
    void request_screenshot(int32_t request_number, const std::array<int32_t, 5>& params);
    // Screenshots announced and uploaded so far.
    const kx::peer::ScreenshotReceiver& screenshots() const { return screenshots_; }

    // The module's messages received since the last call, oldest first.
    std::deque<kx::peer::ServerLink::Received> take_received();

private:
    void describe(const kx::peer::ServerLink::Received& got);
    void describe_screenshot(const kx::peer::ServerLink::Received& got, kx::peer::ScreenshotReceiver::Event event);
    void send_cvar_lines(size_t from);
    void serve_package(const kx::peer::PackageRequest& request);

    kx::peer::ScreenshotReceiver screenshots_;
    std::string package_folder_;
    std::unique_ptr<kx::peer::UpdateDelivery> delivery_;
    std::deque<Bytes> pieces_to_send_;  // one goes out per tick
    std::string delivered_package_;
    int piece_requests_ = 0;

    kxtools::UdpEndpoint& socket_;
    std::string address_;
    int port_;
    kx::peer::ServerLink link_;
    std::function<void(const std::string&)> log_;
    uint64_t probe_sent_at_ = 0;
    uint64_t version_sent_at_ = 0;
    std::deque<kx::peer::ServerLink::Received> received_;
    std::vector<std::string> cvar_lines_;
    uint64_t last_list_request_ = 0;
};

using kxtools::readable;

}  // namespace kxserver
