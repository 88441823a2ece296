// Start-up with arbitrary "kxcl.db" and "kxns.dat" files: the first byte
// says where the input splits between the two. Then the directory's names
// are looked up in the cache and the directory is loaded once more.
#include <cstdint>
#include <cstdio>

#include "host/callbacks.h"
#include "host/entry.h"
#include "host/module.h"
#include "master/directory.h"
#include "master/name_cache.h"
#include "platform/fake/fake_platform.h"
#include "support/fake_host.h"

namespace {

void write(kx::FakePlatform& platform, const char* path, const uint8_t* data, size_t size) {
    if (std::FILE* file = platform.open_file(path, "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static kx::FakePlatform platform;
    const size_t split = size > 1 ? (size_t(data[0]) * (size - 1)) / 255 : 0;
    platform.make_directory("C:\\fuzz");
    write(platform, "C:\\fuzz\\kxcl.db", data + 1, split);
    write(platform, "C:\\fuzz\\kxns.dat", data + 1 + split, size - 1 - split);

    kx::test::FakeHost host;
    kx::Module m(platform);
    kx::set_callback_module(&m);
    platform.set_tick(100000);
    std::snprintf(host.rec().home_dir, sizeof host.rec().home_dir, "C:\\fuzz\\");
    kx::module_ca(m, host.record(), 0);
    // Start-up read the cache after the directory; fill the addresses again.
    kx::fill_directory_addresses(m, m.master.directory);
    for (int i = 0; i < m.master.directory.count; ++i) {
        char address[16] = {};
        kx::cached_address_text(m, m.master.directory.entries[i].name, address);
    }
    kx::load_directory(m, "C:\\fuzz\\kxcl.db");
    kx::set_callback_module(nullptr);
    return 0;
}
