// kxserver: the reference game server's anti-cheat side. It accepts a
// host's game connection over UDP, runs the handshake with the module on
// the host, and plays a script of steps, each checked on the server's side;
// the server SDK's engine (kestrix/server.h) runs the session and logs it.
//
//   kxserver [--bind 127.0.0.1] [--port 27960] [--script FILE]
//            [--agent-version N] [--id TEXT] [--packages DIR]
//            [--signatures FILE] [--kick-on-finding]
//
// With a script it exits when the script ends: 0 when every step passed.
// --signatures sends the scan signature records of FILE (the SDK's record
// file) to every host once linked, as a game server does; the module's own
// schedule then tells what it finds. --kick-on-finding kicks the host on
// a finding: the server says why and closes the connection.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kestrix/server.h"
#include "script.h"
#include "session.h"
#include "udp_endpoint.h"

namespace kxserver {

namespace {

constexpr char kControlPrefix[] = "\xFF\xFF\xFF\xFF";
// Datagrams taken in one pass before the engine's frame runs: the engine's
// per-frame bounds apply to them as to a game's frame.
constexpr int kDatagramsPerFrame = 256;

int usage() {
    std::fprintf(stderr,
                 "usage: kxserver [--bind ADDR] [--port N] [--script FILE] [--agent-version N] [--id TEXT] [--packages DIR]"
                 " [--signatures FILE] [--kick-on-finding]\n");
    return 2;
}

}  // namespace

int run(int argc, char** argv) {
    std::string bind_address = "127.0.0.1", script_path, assigned_id, package_folder, signatures_file;
    int port = 27960;
    int agent_version = 0;
    bool kick_on_finding = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--kick-on-finding") {
            kick_on_finding = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (arg == "--bind") bind_address = value;
        else if (arg == "--port") port = std::atoi(value.c_str());
        else if (arg == "--script") script_path = value;
        else if (arg == "--agent-version") agent_version = std::atoi(value.c_str());
        else if (arg == "--id") assigned_id = value;
        else if (arg == "--packages") package_folder = value;
        else if (arg == "--signatures") signatures_file = value;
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

    // The anti-cheat side runs in the server SDK's engine, one slot for the
    // one host a script plays with; no schedule of its own, so that the
    // script alone says what is asked.
    kx_server_settings settings;
    kx_server_default_settings(&settings);
    settings.max_clients = 1;
    settings.package_folder = package_folder.empty() ? nullptr : package_folder.c_str();
    settings.assigned_id = assigned_id.empty() ? nullptr : assigned_id.c_str();
    settings.probe_text = "Kestrix reference server";
    settings.agent_version = agent_version;
    settings.scan_period_ms = 0;
    settings.signatures_file = signatures_file.empty() ? nullptr : signatures_file.c_str();
    settings.kick_on_finding = kick_on_finding ? 1 : 0;
    settings.report_messages = 1;
    kx_server* server = nullptr;
    if (const kx_server_error error = kx_server_create(&settings, &server); error != KX_SERVER_OK) {
        std::fprintf(stderr, "kxserver: %s\n", kx_server_error_text(error));
        return 2;
    }
    std::unique_ptr<Session> session;
    uint64_t refused_connects = 0, refusal_logged_at = 0;
    while (script_path.empty() || !script.done()) {
        kxtools::Datagram datagram;
        for (int taken = 0; taken < kDatagramsPerFrame && socket.receive(datagram, taken == 0 ? 10 : 0); ++taken) {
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
                session.reset();
                session = std::make_unique<Session>(server, socket, datagram.address, datagram.port);
                const std::string accept = std::string(kControlPrefix) + "accept";
                socket.send(datagram.address, datagram.port, accept.data(), accept.size());
                log_line("host " + readable(text.substr(8)) + " connected from " + datagram.address + ":" +
                         std::to_string(datagram.port));
                const std::string address = datagram.address + ":" + std::to_string(datagram.port);
                kx_server_client_entered(server, Session::kSlot, text.substr(8, 64).c_str(), address.c_str());
            } else if (from_session) {
                if (control && text == "disconnect") {
                    log_line("host disconnected");
                    session.reset();
                } else if (!control) {
                    session->take(datagram.bytes);
                }
            }
        }
        kx_server_frame(server, kxtools::now_ms());
        if (session) {
            session->flush();
            if (!script_path.empty()) {
                script.poll(*session, kxtools::now_ms());
                session->flush();
            }
        }
        // After the script saw what the module sent, as a game kicks after its frame.
        if (session && !session->kick_reason().empty()) {
            log_line("kicking " + session->address() + ":" + std::to_string(session->port()) + ": " +
                     session->kick_reason());
            const std::string bye = std::string(kControlPrefix) + "disconnect";
            socket.send(session->address(), session->port(), bye.data(), bye.size());
            session.reset();
        }
    }
    session.reset();
    kx_server_destroy(server);
    log_line(std::to_string(script.passed()) + " steps passed, " + std::to_string(script.failed()) + " failed");
    return script.failed() == 0 ? 0 : 1;
}

}  // namespace kxserver

int main(int argc, char** argv) { return kxserver::run(argc, argv); }
