// kxmaster: the reference master server on the peer library. It answers a
// module's directory query with its directory file, sends the files it
// offers in blocks when the module asks for them, and answers restart
// requests from the module that asked for the files by resending from the
// block asked for. Answers are logged (up to 100 in ten seconds; more are
// counted), refused datagrams counted; the counts make one line every ten
// seconds.
//
//   kxmaster [--bind 127.0.0.1] [--port 16567] [--directory FILE]
//            [--offer FILE]... [--name-cache LIST] [--compress]
//            [--drop-block N] [--seconds N]
//            [--reply-budget BYTES] [--reply-window SECONDS]
//
// --name-cache reads "NAME A.B.C.D" lines from LIST, writes the name cache
// file kxns.dat beside it and offers that file too.
// --drop-block leaves block N out of the first sending of each file, so a
// module has to ask for the rest again. --seconds ends the server after
// that long (0: run until killed).
// --reply-budget and --reply-window: what one sender address may be sent
// per window (default 131072 bytes per 60 s); it must hold the answers to
// both queries, or the server does not start.
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kxpeer/master.h"
#include "readable.h"
#include "udp_endpoint.h"

namespace {

using kx::peer::Bytes;

volatile std::sig_atomic_t g_stop = 0;

void log_line(const std::string& text) {
    std::printf("[master] %s\n", text.c_str());
    std::fflush(stdout);
}

int usage() {
    std::fprintf(stderr,
                 "usage: kxmaster [--bind ADDR] [--port N] [--directory FILE] [--offer FILE]... [--name-cache LIST]\n"
                 "                [--compress] [--drop-block N] [--seconds N] [--reply-budget BYTES]\n"
                 "                [--reply-window SECONDS]\n");
    return 2;
}

bool read_file(const std::string& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "NAME A.B.C.D" lines into kxns.dat beside the list; its path, or "" when
// the list cannot be read or written.
std::string write_name_cache(const std::string& list_path) {
    std::ifstream in(list_path);
    if (!in) return "";
    std::vector<std::pair<std::string, std::array<uint8_t, 4>>> entries;
    std::string name, address;
    while (in >> name >> address) {
        unsigned a[4];
        char tail;
        if (std::sscanf(address.c_str(), "%u.%u.%u.%u%c", &a[0], &a[1], &a[2], &a[3], &tail) != 4 ||
            a[0] > 255 || a[1] > 255 || a[2] > 255 || a[3] > 255) {
            std::fprintf(stderr, "kxmaster: %s: bad address %s\n", list_path.c_str(), address.c_str());
            return "";
        }
        entries.push_back({name, {uint8_t(a[0]), uint8_t(a[1]), uint8_t(a[2]), uint8_t(a[3])}});
    }
    const size_t slash = list_path.find_last_of('/');
    const std::string path = (slash == std::string::npos ? "" : list_path.substr(0, slash + 1)) + "kxns.dat";
    return kx::peer::write_name_cache(path, entries) ? path : "";
}

bool parse_number(const std::string& text, long& value) {
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0';
}

// What a flood must not turn into a flood of log lines: datagrams that got
// nothing are counted, answers get their lines up to kLinesPerInterval in
// ten seconds and are counted beyond; the counts make one line every ten
// seconds.
class TrafficLog {
public:
    void refused(kx::peer::MasterServer::Answer::Refusal refusal) {
        using Refusal = kx::peer::MasterServer::Answer::Refusal;
        switch (refusal) {
            case Refusal::budget: ++budget_; break;
            case Refusal::other_sender: ++other_sender_; break;
            case Refusal::unknown_transfer: ++unknown_transfer_; break;
            case Refusal::restarts_used: ++restarts_used_; break;
            case Refusal::none: ++ignored_; break;
        }
    }
    // Whether this answer gets its lines.
    bool answered(kx::peer::MasterServer::Answer::Asked asked) {
        using Asked = kx::peer::MasterServer::Answer::Asked;
        if (answers_logged_ < kLinesPerInterval) {
            ++answers_logged_;
            return true;
        }
        ++(asked == Asked::files ? unlogged_files_ : asked == Asked::restart ? unlogged_restarts_ : unlogged_directory_);
        return false;
    }
    void flush(uint64_t now, bool force = false) {
        if (!force && now - since_ < kIntervalMs) return;
        const uint64_t total = budget_ + other_sender_ + unknown_transfer_ + restarts_used_ + ignored_;
        const std::string seconds = std::to_string((now - since_) / 1000);
        if (unlogged_files_ + unlogged_directory_ + unlogged_restarts_ != 0) {
            log_line("more answers in " + seconds + " s, not logged one by one: " + std::to_string(unlogged_files_) +
                     " to file queries, " + std::to_string(unlogged_directory_) + " to directory queries, " +
                     std::to_string(unlogged_restarts_) + " to restarts");
        }
        if (total != 0) {
            log_line("refused " + std::to_string(total) + " datagrams in " + seconds + " s: " +
                     std::to_string(budget_) + " over their address's budget, " + std::to_string(other_sender_) +
                     " restarts from another sender, " + std::to_string(unknown_transfer_) +
                     " restarts of no transfer held, " + std::to_string(restarts_used_) +
                     " restarts beyond the limit, " + std::to_string(ignored_) + " neither query nor restart");
        }
        *this = TrafficLog();
        since_ = now;
    }

private:
    static constexpr uint64_t kIntervalMs = 10000;
    static constexpr uint64_t kLinesPerInterval = 100;
    uint64_t since_ = kxtools::now_ms();
    uint64_t budget_ = 0, other_sender_ = 0, unknown_transfer_ = 0, restarts_used_ = 0, ignored_ = 0;
    uint64_t answers_logged_ = 0, unlogged_files_ = 0, unlogged_directory_ = 0, unlogged_restarts_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::string bind_address = "127.0.0.1", directory_path;
    std::vector<std::string> offers;
    long port = 16567, drop_block = -1, seconds = 0;
    kx::peer::MasterLimits limits;
    long budget = long(limits.replies.bytes_per_window), window = long(limits.replies.window_ms / 1000);
    bool compress = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--compress") {
            compress = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (arg == "--bind") bind_address = value;
        else if (arg == "--directory") directory_path = value;
        else if (arg == "--offer") offers.push_back(value);
        else if (arg == "--name-cache") {
            const std::string written = write_name_cache(value);
            if (written.empty()) {
                std::fprintf(stderr, "kxmaster: cannot make a name cache from %s\n", value.c_str());
                return 1;
            }
            offers.push_back(written);
        }
        else if ((arg == "--port" && parse_number(value, port)) || (arg == "--drop-block" && parse_number(value, drop_block)) ||
                 (arg == "--seconds" && parse_number(value, seconds)) ||
                 (arg == "--reply-budget" && parse_number(value, budget) && budget > 0) ||
                 (arg == "--reply-window" && parse_number(value, window) && window > 0)) continue;
        else return usage();
    }
    limits.replies.bytes_per_window = uint64_t(budget);
    limits.replies.window_ms = uint64_t(window) * 1000;

    Bytes directory;
    if (!directory_path.empty() && !read_file(directory_path, directory)) {
        std::fprintf(stderr, "kxmaster: cannot read %s\n", directory_path.c_str());
        return 1;
    }
    kx::peer::MasterServer master(std::string(directory.begin(), directory.end()), limits);
    master.leave_out_block(int(drop_block));
    for (const std::string& path : offers) {
        Bytes content;
        if (!read_file(path, content)) {
            std::fprintf(stderr, "kxmaster: cannot read %s\n", path.c_str());
            return 1;
        }
        master.offer_file(base_name(path), content, compress);
        log_line("offers " + base_name(path) + " (" + std::to_string(content.size()) + " bytes" +
                 (compress ? ", compressed" : "") + ")");
    }
    // A module asks both queries within seconds: an address's budget must
    // hold both answers, or no module ever gets the files.
    const uint64_t needed = master.directory_answer_bytes() + master.files_answer_bytes();
    if (needed > limits.replies.bytes_per_window) {
        std::fprintf(stderr, "kxmaster: the answers to a module's two queries take %llu bytes, more than the reply "
                     "budget of %llu; raise --reply-budget\n", static_cast<unsigned long long>(needed),
                     static_cast<unsigned long long>(limits.replies.bytes_per_window));
        return 2;
    }

    kxtools::UdpEndpoint socket;
    if (!socket.open(bind_address, int(port))) {
        std::fprintf(stderr, "kxmaster: cannot bind %s:%ld\n", bind_address.c_str(), port);
        return 1;
    }
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    log_line("listening on " + bind_address + ":" + std::to_string(socket.port()) + ", answering each address at most " +
             std::to_string(limits.replies.bytes_per_window) + " bytes every " + std::to_string(window) + " s");

    using Asked = kx::peer::MasterServer::Answer::Asked;
    using Refusal = kx::peer::MasterServer::Answer::Refusal;
    TrafficLog traffic;
    const uint64_t started = kxtools::now_ms();
    while (!g_stop && (seconds <= 0 || kxtools::now_ms() - started < uint64_t(seconds) * 1000)) {
        traffic.flush(kxtools::now_ms());
        kxtools::Datagram datagram;
        if (!socket.receive(datagram, 50)) continue;
        const std::string from = datagram.address + ":" + std::to_string(datagram.port);
        const uint64_t now = kxtools::now_ms();
        const kx::peer::MasterServer::Answer answer =
            master.answer(datagram.bytes, kx::peer::DatagramSource{datagram.address, uint16_t(datagram.port)}, now);
        if (answer.asked == Asked::nothing || answer.refusal != Refusal::none) {
            traffic.refused(answer.refusal);
            continue;
        }
        int sent = 0;
        for (const Bytes& d : answer.datagrams) {
            if (socket.send(datagram.address, datagram.port, d)) ++sent;
        }
        if (!traffic.answered(answer.asked)) continue;
        if (answer.asked == Asked::restart) {
            log_line("restart request from " + from + ": transfer " + std::to_string(answer.restart.transfer_id) +
                     " from block " + std::to_string(answer.restart.block));
        } else {
            log_line(std::string(answer.asked == Asked::files ? "file query" : "directory query") + " from " + from +
                     " (tag " + kxtools::readable(answer.query.tag) + ")");
        }
        for (const auto& t : answer.transfers) {
            log_line("transfer " + std::to_string(t.id) + ": " + t.name + " in " + std::to_string(t.blocks) + " blocks" +
                     (drop_block >= 0 && drop_block < t.blocks ? ", block " + std::to_string(drop_block) +
                                                                    " left out on purpose"
                                                              : ""));
        }
        log_line("sent " + std::to_string(sent) + " datagrams (" + std::to_string(answer.bytes) + " bytes) to " + from);
    }
    traffic.flush(kxtools::now_ms(), true);
    return 0;
}
