#include "platform/posix/system_random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

namespace kx {

namespace {

bool read_device(unsigned char* out, size_t length) {
    const int device = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (device < 0) return false;
    size_t done = 0;
    while (done < length) {
        const ssize_t got = read(device, out + done, length - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += size_t(got);
    }
    close(device);
    return done == length;
}

}  // namespace

bool os_random_bytes(void* out, size_t length) {
    auto* bytes = static_cast<unsigned char*>(out);
    size_t done = 0;
    while (done < length) {
        const ssize_t got = getrandom(bytes + done, length - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == ENOSYS) return read_device(bytes + done, length - done);
        if (got <= 0) return false;
        done += size_t(got);
    }
    return true;
}

}  // namespace kx
