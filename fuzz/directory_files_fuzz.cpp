// Loads arbitrary "kxcl.db" and "kxns.dat" files: the first byte says where
// the input splits between the two. The cache is read as start-up reads it,
// the directory loaded with load_directory, and its names looked up.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz_module.h"
#include "host/console.h"
#include "master/directory.h"
#include "master/name_cache.h"

namespace {

// The files reach the directory and the name cache.
void reset(kx::fuzz::Rig& r) {
    struct Started {
        kx::Directory directory;
        uint32_t count;
        uint8_t cache[sizeof r.m.name_cache];
    };
    static const Started started = [&r] {
        Started s{r.m.master.directory, r.m.name_cache_count, {}};
        std::memcpy(s.cache, r.m.name_cache, sizeof s.cache);
        return s;
    }();
    r.m.master.directory = started.directory;
    std::memcpy(r.m.name_cache, started.cache, sizeof started.cache);
    r.m.name_cache_count = started.count;
}

void run(kx::fuzz::Rig& r, const uint8_t* data, size_t size) {
    if (size == 0) return;
    const size_t split = size > 1 ? (size_t(data[0]) * (size - 1)) / 255 : 0;
    r.platform.put_file("kxcl.db", data + 1, split);
    r.platform.put_file("kxns.dat", data + 1 + split, size - 1 - split);

    kx::Module& m = r.m;
    if (std::FILE* names = r.platform.open_file(kx::home_file(m, "kxns.dat"), "rb")) {
        m.name_cache_count = uint32_t(std::fread(m.name_cache, 1, sizeof m.name_cache, names) / 8);
        std::fclose(names);
    }
    kx::load_directory(m, kx::home_file(m, "kxcl.db"));
    for (int i = 0; i < m.master.directory.count; ++i) {
        char address[16] = {};
        kx::cached_address_text(m, m.master.directory.entries[i].name, address);
        kx::cached_address_text(m, m.master.directory.entries[i].address, address);
    }
}

const kx::fuzz::Target kTarget{nullptr, reset, run};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return kx::fuzz::run_input(kTarget, data, size);
}
