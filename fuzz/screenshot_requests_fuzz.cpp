// The fast half of screenshot_control: arbitrary screenshot control messages
// from the game server (request 'I', upload command 1, restart 'O') handed to
// their handlers on a started module, and every slot they prepare read as the
// capture reads it (the request's size, position and sampling with their
// random draws, and the sizes its memory is prepared for), without capturing
// or encoding anything: screenshot_control keeps the whole path, pixels and
// deliveries included.
//
// Input: records of [what, length, bytes...]; what % 3 picks the message
// kind, length bytes of text follow.
#include <cstdint>
#include <vector>

#include "fuzz_module.h"
#include "screenshot/capture_parameters.h"
#include "screenshot/slots.h"
#include "server/handlers.h"
#include "support/fake_host.h"
#include "util/text.h"

namespace {

// The messages reach the screenshot slots, the random source of the drawn
// positions and the link's screenshot parameters.
void reset(kx::fuzz::Rig& r) {
    static const kx::Random15 random = r.m.random;
    kx::fuzz::renew(r.m.screenshots);
    r.m.random = random;
}

void run(kx::fuzz::Rig& r, const uint8_t* data, size_t size) {
    kx::Module& m = r.m;
    m.screenshots.sequence = 10;
    r.host.rec().link_numbers[2] = 20;
    size_t at = 0;
    for (int round = 0; round < 64 && at + 2 <= size; ++round) {
        const uint8_t what = data[at] % 3;
        const size_t length = data[at + 1] < size - at - 2 ? data[at + 1] : size - at - 2;
        at += 2;
        std::vector<char> text(reinterpret_cast<const char*>(data) + at, reinterpret_cast<const char*>(data) + at + length);
        text.push_back('\0');  // the router's NUL
        at += length;
        switch (what) {
            case 0: kx::handle_screenshot_request(m, r.host.record(), text.data()); break;
            case 1: kx::handle_upload_command(m, text.data()); break;
            default: kx::handle_screenshot_restart(m, int(length), text.data()); break;
        }
        for (kx::ScreenshotSlot& slot : m.screenshots.slots) {
            if (slot.state != kx::kSlotCapture) continue;
            kx::CaptureSize sizes[3];
            const int count = kx::possible_capture_sizes(m, slot, sizes);
            const kx::CaptureParameters p = kx::capture_parameters(m, slot);
            // The drawn size is one of those the memory is prepared for.
            bool prepared = false;
            for (int i = 0; i < count; ++i) {
                prepared = prepared || (sizes[i].width == p.width && sizes[i].height == p.height &&
                                        sizes[i].sample_rate == p.sample_rate);
            }
            if (!prepared) __builtin_trap();
            slot.state = kx::kSlotFinished;  // read once
        }
    }
}

const kx::fuzz::Target kTarget{nullptr, reset, run};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return kx::fuzz::run_input(kTarget, data, size);
}
