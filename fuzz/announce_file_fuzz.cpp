// Feeds arbitrary 'G' texts (file announcements) to a started module, then
// one piece, so that whatever the announcement opened is also used.
#include <cstdint>
#include <vector>

#include "server_transfer.h"

namespace {

void run(kx::fuzz::Rig& r, const uint8_t* data, size_t size) {
    kx::fuzz::expect_packages(r);

    std::vector<char> text(data, data + size);
    text.push_back('\0');
    kx::announce_file(r.m, r.host.record(), text.data());
    const uint8_t piece[] = {0, 0, 'k', 'x', '\n'};
    kx::receive_file_piece(r.m, r.host.record(), sizeof piece, piece);
}

const kx::fuzz::Target kTarget{nullptr, kx::fuzz::reset_transfer, run};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return kx::fuzz::run_input(kTarget, data, size);
}
