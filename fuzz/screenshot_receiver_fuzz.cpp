// Feeds arbitrary client messages to the game server's screenshot receiver
// (announcements, failure reports, upload headers and pieces) and asks it
// about every upload it holds.
//
// Input: messages of [length low, length high, bytes...].
#include <cstdint>

#include "kxpeer/screenshot_receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::peer::ScreenshotReceiver receiver;
    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = size_t(data[at]) | size_t(data[at + 1]) << 8;
        at += 2;
        if (length > size - at) length = size - at;
        receiver.take(kx::peer::Bytes(data + at, data + at + length));
        at += length;
    }
    for (char kind = 'A'; kind <= 'Z'; ++kind) {
        if (const kx::peer::Upload* upload = receiver.upload(kind)) {
            upload->digest_ok();
            upload->missing();
        }
    }
    return 0;
}
