// Feeds arbitrary client messages to the game server's screenshot receiver
// (announcements, failure reports, upload headers and pieces) between the
// server's own calls that await and forget uploads, and asks it about every
// upload it holds.
//
// Input: messages of [length low, length high, bytes...]. A message of
// '!' or '~' and a 32-bit request number (LE) awaits or forgets that
// upload; uploads 0 to 11 are awaited from the start.
#include <cstdint>
#include <cstring>

#include "kxpeer/screenshot_receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::peer::ScreenshotReceiver receiver;
    for (int32_t n = 0; n < 12; ++n) receiver.await_upload(n);
    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = size_t(data[at]) | size_t(data[at + 1]) << 8;
        at += 2;
        if (length > size - at) length = size - at;
        const kx::peer::Bytes message(data + at, data + at + length);
        at += length;
        if (message.size() == 5 && (message[0] == '!' || message[0] == '~')) {
            int32_t number = 0;
            std::memcpy(&number, message.data() + 1, 4);
            if (message[0] == '!') receiver.await_upload(number);
            else receiver.forget_upload(number);
            continue;
        }
        receiver.take(message);
    }
    for (char kind = 'A'; kind <= 'Z'; ++kind) {
        if (const kx::peer::Upload* upload = receiver.upload(kind)) {
            upload->digest_ok();
            upload->missing();
        }
    }
    return 0;
}
