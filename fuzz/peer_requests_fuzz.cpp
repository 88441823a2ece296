// The servers' readers of what a client sends them: the master's query and
// restart readers (through the master itself, which answers them, from the
// client that asked for the files and from another sender) and the game
// server's readers of update requests and distress reports.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fixed_random.h"
#include "kestrix/shared_values.h"
#include "kxpeer/master.h"
#include "kxpeer/update.h"

namespace {

using kx::peer::Bytes;

const kx::peer::DatagramSource kClient{"10.0.0.7", 27960}, kOther{"10.0.0.8", 27960};

// A master offering two files that the client has asked for, made once: the
// answer to that query is the same for every input, and making it costs
// more than the rest of an input. Each input gets a copy.
struct Prepared {
    kx::peer::MasterServer master{"<P> S 2 master.example 16567 0\n"};
    uint32_t second_transfer = 0;
    bool both = false;
    Prepared() {
        kx::fuzz::restart_random();
        master.offer_file("kxns.dat", Bytes(1500, 7), false);
        master.offer_file("f", Bytes(3000, 1), false);
        char files_query[64];
        std::snprintf(files_query, sizeof files_query, kx::shared::kMasterFilesQueryFormat, "tag",
                      kx::shared::kMasterQueryNumber);
        const auto files = master.answer(Bytes(files_query, files_query + std::strlen(files_query) + 1), kClient, 0);
        both = files.transfers.size() == 2;
        if (both) second_transfer = files.transfers[1].id;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Prepared prepared;
    kx::fuzz::restart_random();
    const Bytes message(data, data + size);
    kx::peer::MasterServer master = prepared.master;
    (void)master.answer(message, kClient, 1);
    (void)master.answer(message, kOther, 2);
    // The ids cannot be guessed: a restart read from the input asks again
    // for the real transfer, from the block it names.
    if (const auto restart = kx::peer::parse_restart_request(message); restart && prepared.both) {
        const std::string again =
            "restart " + std::to_string(int32_t(prepared.second_transfer)) + " " + std::to_string(restart->block);
        (void)master.answer(Bytes(again.begin(), again.end()), kClient, 3);
    }
    (void)kx::peer::parse_package_request(message);
    (void)kx::peer::parse_piece_request(message);
    (void)kx::peer::parse_distress(message);
    (void)kx::peer::is_package_arrival(message);
    return 0;
}
