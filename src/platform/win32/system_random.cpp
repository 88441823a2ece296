#include "platform/win32/system_random.h"

#include "platform/win32/windows_headers.h"

#include <ntsecapi.h>

namespace kx {

bool os_random_bytes(void* out, size_t length) {
    auto* bytes = static_cast<unsigned char*>(out);
    while (length > 0) {
        const ULONG part = length > 0x10000 ? 0x10000 : ULONG(length);
        if (!RtlGenRandom(bytes, part)) return false;
        bytes += part;
        length -= part;
    }
    return true;
}

}  // namespace kx
