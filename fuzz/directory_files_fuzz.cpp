// Loads arbitrary "kxcl.db" and "kxns.dat" files: the first byte says where
// the input splits between the two. The cache is read as start-up reads it,
// the directory loaded with load_directory, and its names looked up.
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

struct Started {
    kx::FakePlatform platform;
    kx::test::FakeHost host;
    kx::Module m{platform};
    Started() {
        kx::set_callback_module(&m);
        platform.set_tick(100000);
        std::snprintf(host.rec().home_dir, sizeof host.rec().home_dir, "C:\\fuzz\\");
        kx::module_ca(m, host.record(), 0);
    }
};

void write(kx::FakePlatform& platform, const char* path, const uint8_t* data, size_t size) {
    if (std::FILE* file = platform.open_file(path, "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static Started started;
    kx::Module& m = started.m;
    kx::FakePlatform& platform = started.platform;
    const size_t split = size > 1 ? (size_t(data[0]) * (size - 1)) / 255 : 0;
    write(platform, "C:\\fuzz\\kxcl.db", data + 1, split);
    write(platform, "C:\\fuzz\\kxns.dat", data + 1 + split, size - 1 - split);

    m.name_cache_count = 0;
    if (std::FILE* names = platform.open_file("C:\\fuzz\\kxns.dat", "rb")) {
        m.name_cache_count = uint32_t(std::fread(m.name_cache, 1, sizeof m.name_cache, names) / 8);
        std::fclose(names);
    }
    kx::load_directory(m, "C:\\fuzz\\kxcl.db");
    for (int i = 0; i < m.master.directory.count; ++i) {
        char address[16] = {};
        kx::cached_address_text(m, m.master.directory.entries[i].name, address);
        kx::cached_address_text(m, m.master.directory.entries[i].address, address);
    }
    return 0;
}
