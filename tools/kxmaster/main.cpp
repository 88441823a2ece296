// kxmaster: the reference master server on the peer library. It answers a
// module's directory query with its directory file, sends the files it
// offers in blocks when the module asks for them, and answers restart
// requests by resending from the block asked for. Every exchange is logged.
//
//   kxmaster [--bind 127.0.0.1] [--port 16567] [--directory FILE]
//            [--offer FILE]... [--name-cache LIST] [--compress]
//            [--drop-block N] [--seconds N]
//
// --name-cache reads "NAME A.B.C.D" lines from LIST, writes the name cache
// file kxns.dat beside it and offers that file too.
// --drop-block leaves block N out of the first sending of each file, so a
// module has to ask for the rest again. --seconds ends the server after
// that long (0: run until killed).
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
                 "                [--compress] [--drop-block N] [--seconds N]\n");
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

}  // namespace

int main(int argc, char** argv) {
    std::string bind_address = "127.0.0.1", directory_path;
    std::vector<std::string> offers;
    long port = 16567, drop_block = -1, seconds = 0;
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
                 (arg == "--seconds" && parse_number(value, seconds))) continue;
        else return usage();
    }

    Bytes directory;
    if (!directory_path.empty() && !read_file(directory_path, directory)) {
        std::fprintf(stderr, "kxmaster: cannot read %s\n", directory_path.c_str());
        return 1;
    }
    // Files go out through transfers of our own, so that a block can be
    // left out on purpose; the peer answers the queries and restarts.
    kx::peer::MasterServer master(std::string(directory.begin(), directory.end()));
    std::vector<kx::peer::MasterFile> files;
    for (const std::string& path : offers) {
        Bytes content;
        if (!read_file(path, content)) {
            std::fprintf(stderr, "kxmaster: cannot read %s\n", path.c_str());
            return 1;
        }
        files.push_back(kx::peer::make_master_file(base_name(path), content, compress));
        log_line("offers " + base_name(path) + " (" + std::to_string(content.size()) + " bytes" +
                 (compress ? ", compressed" : "") + ")");
    }

    kxtools::UdpEndpoint socket;
    if (!socket.open(bind_address, int(port))) {
        std::fprintf(stderr, "kxmaster: cannot bind %s:%ld\n", bind_address.c_str(), port);
        return 1;
    }
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    log_line("listening on " + bind_address + ":" + std::to_string(socket.port()));

    const uint64_t started = kxtools::now_ms();
    while (!g_stop && (seconds <= 0 || kxtools::now_ms() - started < uint64_t(seconds) * 1000)) {
        kxtools::Datagram datagram;
        if (!socket.receive(datagram, 50)) continue;
        const std::string from = datagram.address + ":" + std::to_string(datagram.port);
        const size_t queries = master.queries().size(), restarts = master.restarts().size();
        const std::vector<Bytes> answers = master.answer(datagram.bytes);
        if (master.queries().size() > queries) {
            const kx::peer::MasterQuery& q = master.queries().back();
            log_line(std::string(q.files ? "file query" : "directory query") + " from " + from + " (tag " + kxtools::readable(q.tag) + ")");
        } else if (master.restarts().size() > restarts) {
            const kx::peer::RestartRequest& r = master.restarts().back();
            log_line("restart request from " + from + ": transfer " + std::to_string(r.transfer_id) + " from block " +
                     std::to_string(r.block));
        } else {
            log_line("ignored " + std::to_string(datagram.bytes.size()) + " bytes from " + from);
            continue;
        }
        std::vector<Bytes> out = answers;
        if (master.queries().size() > queries && master.queries().back().files) {
            const std::string& tag = master.queries().back().tag;
            for (const kx::peer::MasterFile& file : files) {
                const uint32_t id = master.start_transfer(tag, file);
                out.push_back(kx::peer::file_header_datagram(tag, id, file));
                std::vector<Bytes> blocks = master.transfer_datagrams(id, 0);
                log_line("transfer " + std::to_string(id) + ": " + file.name + " in " + std::to_string(blocks.size()) +
                         " blocks");
                for (size_t b = 0; b < blocks.size(); ++b) {
                    if (long(b) == drop_block) {
                        log_line("left out block " + std::to_string(b) + " on purpose");
                        continue;
                    }
                    out.push_back(std::move(blocks[b]));
                }
            }
        }
        int sent = 0;
        for (const Bytes& answer : out) {
            if (socket.send(datagram.address, datagram.port, answer)) ++sent;
        }
        log_line("sent " + std::to_string(sent) + " datagrams to " + from);
    }
    return 0;
}
