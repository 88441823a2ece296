// Feeds arbitrary directory text to the parser, then merges what it read
// into the directory of a started module, as received directory data is,
// and writes the result.
#include <cstdint>
#include <vector>

#include "fuzz_module.h"
#include "host/console.h"
#include "master/directory_merge.h"
#include "master/directory_text.h"

namespace {

// The text reaches the directory only.
void reset(kx::fuzz::Rig& r) {
    static const kx::Directory first = r.m.master.directory;
    r.m.master.directory = first;
}

void run(kx::fuzz::Rig& r, const uint8_t* data, size_t size) {
    // The input as it stands, NULs and all: the length check sees them.
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    kx::Directory parsed;
    if (kx::parse_directory(r.m, text.data(), text.size(), parsed) == nullptr) {
        kx::merge_parsed_directory(r.m, parsed);
        kx::write_directory(r.m, kx::home_file(r.m, "out.db"), r.m.master.directory);
    }
}

const kx::fuzz::Target kTarget{nullptr, reset, run};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return kx::fuzz::run_input(kTarget, data, size);
}
