// The servers' readers of what a client sends them: the master's query and
// restart readers (through the master itself, which answers them, from the
// client that asked for the files and from another sender) and the game
// server's readers of update requests and distress reports.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "kestrix/shared_values.h"
#include "kxpeer/master.h"
#include "kxpeer/update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kx::peer::Bytes;
    const Bytes message(data, data + size);
    kx::peer::MasterServer master("<P> S 2 master.example 16567 0\n");
    master.offer_file("kxns.dat", Bytes(1500, 7), false);
    master.offer_file("f", Bytes(3000, 1), false);
    const kx::peer::DatagramSource client{"10.0.0.7", 27960}, other{"10.0.0.8", 27960};
    char files_query[64];
    std::snprintf(files_query, sizeof files_query, kx::shared::kMasterFilesQueryFormat, "tag",
                  kx::shared::kMasterQueryNumber);
    const auto files = master.answer(Bytes(files_query, files_query + std::strlen(files_query) + 1), client, 0);
    (void)master.answer(message, client, 1);
    (void)master.answer(message, other, 2);
    // The ids cannot be guessed: a restart read from the input asks again
    // for the real transfer, from the block it names.
    if (const auto restart = kx::peer::parse_restart_request(message); restart && files.transfers.size() == 2) {
        const std::string again =
            "restart " + std::to_string(int32_t(files.transfers[1].id)) + " " + std::to_string(restart->block);
        (void)master.answer(Bytes(again.begin(), again.end()), client, 3);
    }
    (void)kx::peer::parse_package_request(message);
    (void)kx::peer::parse_piece_request(message);
    (void)kx::peer::parse_distress(message);
    (void)kx::peer::is_package_arrival(message);
    return 0;
}
