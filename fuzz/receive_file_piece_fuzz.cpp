// Feeds arbitrary 'H' pieces to a started module with an open transfer. The
// input is a series of pieces, each behind a two-byte length (low byte
// first, at most 1100); the clock moves between pieces so that requests for
// missing pieces go out too.
#include <cstdint>

#include "server_transfer.h"

namespace {

void run(kx::fuzz::Rig& r, const uint8_t* data, size_t size) {
    kx::fuzz::expect_packages(r);

    char announcement[] = "2100 0123456789ABCDEF0123456789ABCDEF la000132.htm";
    kx::announce_file(r.m, r.host.record(), announcement);
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t n = (data[at] | size_t(data[at + 1]) << 8) % 1101;
        at += 2;
        const size_t take = n < size - at ? n : size - at;
        kx::receive_file_piece(r.m, r.host.record(), static_cast<int>(take), data + at);
        at += take;
        r.platform.advance(1500);
    }
}

const kx::fuzz::Target kTarget{nullptr, kx::fuzz::reset_transfer, run};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return kx::fuzz::run_input(kTarget, data, size);
}
