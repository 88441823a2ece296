// kxserver: the reference game server's anti-cheat side. It accepts a
// host's game connection over UDP, runs the handshake with the module on
// the host, and plays a script of steps, each checked on the server's side;
// every exchange is logged in readable form.
//
//   kxserver [--bind 127.0.0.1] [--port 27960] [--script FILE]
//            [--agent-version N] [--id TEXT] [--packages DIR]
//
// With a script it exits when the script ends: 0 when every step passed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "script.h"
#include "session.h"
#include "udp_endpoint.h"

namespace kxserver {

namespace {

constexpr char kControlPrefix[] = "\xFF\xFF\xFF\xFF";

// Every line says what the server saw; client texts in it are already
// readable(), and this keeps any that slipped through on one line.
void log_line(const std::string& text) {
    std::printf("[server] %s\n", readable(text, std::string::npos).c_str());
    std::fflush(stdout);
}

int usage() {
    std::fprintf(stderr, "usage: kxserver [--bind ADDR] [--port N] [--script FILE] [--agent-version N] [--id TEXT] [--packages DIR]\n");
    return 2;
}

}  // namespace

int run(int argc, char** argv) {
    std::string bind_address = "127.0.0.1", script_path, assigned_id, package_folder;
    int port = 27960;
    int agent_version = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (arg == "--bind") bind_address = value;
        else if (arg == "--port") port = std::atoi(value.c_str());
        else if (arg == "--script") script_path = value;
        else if (arg == "--agent-version") agent_version = std::atoi(value.c_str());
        else if (arg == "--id") assigned_id = value;
        else if (arg == "--packages") package_folder = value;
        else return usage();
    }
    Script script;
    std::string error;
    if (!script_path.empty() && !script.load(script_path, error)) {
        std::fprintf(stderr, "kxserver: %s\n", error.c_str());
        return 2;
    }
    kxtools::UdpEndpoint socket;
    if (!socket.open(bind_address, port)) {
        std::fprintf(stderr, "kxserver: cannot bind %s:%d\n", bind_address.c_str(), port);
        return 1;
    }
    log_line("listening on " + bind_address + ":" + std::to_string(socket.port()));

    std::random_device seed;
    std::mt19937 generator(seed());
    auto random = [&generator] { return static_cast<uint32_t>(generator()); };
    std::unique_ptr<Session> session;
    uint64_t refused_connects = 0, refusal_logged_at = 0;
    while (script_path.empty() || !script.done()) {
        kxtools::Datagram datagram;
        if (socket.receive(datagram, 10)) {
            const bool control = datagram.bytes.size() >= 4 && std::memcmp(datagram.bytes.data(), kControlPrefix, 4) == 0;
            const std::string text = control ? std::string(datagram.bytes.begin() + 4, datagram.bytes.end()) : "";
            const bool from_session =
                session && datagram.address == session->address() && datagram.port == session->port();
            // A connect starts a session only when there is none; the host
            // of the session may connect again, nobody else may take its place.
            if (control && text.rfind("connect ", 0) == 0 && session && !from_session) {
                // One line per ten seconds at most, however many come.
                ++refused_connects;
                if (refusal_logged_at == 0 || kxtools::now_ms() - refusal_logged_at >= 10000) {
                    log_line(std::to_string(refused_connects) + " connect(s) refused, the last from " +
                             datagram.address + ":" + std::to_string(datagram.port) +
                             ": another host holds the session");
                    refused_connects = 0;
                    refusal_logged_at = kxtools::now_ms();
                }
            } else if (control && text.rfind("connect ", 0) == 0) {
                kx::peer::VersionInfo version;
                version.wanted_agent_version = agent_version;
                version.link_numbers = {random(), random(), random(), random()};
                char id[33];
                std::snprintf(id, sizeof id, "%08X%08X%08X%08X", random(), random(), random(), random());
                version.assigned_id = assigned_id.empty() ? id : assigned_id;
                session = std::make_unique<Session>(socket, datagram.address, datagram.port, version, log_line);
                session->set_package_folder(package_folder);
                const std::string accept = std::string(kControlPrefix) + "accept";
                socket.send(datagram.address, datagram.port, accept.data(), accept.size());
                log_line("host " + readable(text.substr(8)) + " connected from " + datagram.address + ":" +
                         std::to_string(datagram.port));
            } else if (from_session) {
                if (control && text == "disconnect") {
                    log_line("host disconnected");
                    session.reset();
                } else if (!control) {
                    session->take(datagram.bytes);
                }
            }
        }
        if (session) {
            session->tick(kxtools::now_ms());
            if (!script_path.empty()) script.poll(*session, kxtools::now_ms());
        }
    }
    log_line(std::to_string(script.passed()) + " steps passed, " + std::to_string(script.failed()) + " failed");
    return script.failed() == 0 ? 0 : 1;
}

}  // namespace kxserver

int main(int argc, char** argv) { return kxserver::run(argc, argv); }
