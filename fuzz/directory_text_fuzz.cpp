// Feeds arbitrary directory text to the parser, then merges what it read
// into the directory of a started module, as received directory data is.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/callbacks.h"
#include "host/entry.h"
#include "host/module.h"
#include "master/directory_merge.h"
#include "master/directory_text.h"
#include "platform/fake/fake_platform.h"
#include "support/fake_host.h"

namespace {

// One module, started once; every input begins from its first directory.
struct Started {
    kx::FakePlatform platform;
    kx::test::FakeHost host;
    kx::Module m{platform};
    kx::Directory first;
    Started() {
        kx::set_callback_module(&m);
        platform.set_tick(100000);
        std::snprintf(host.rec().home_dir, sizeof host.rec().home_dir, "C:\\fuzz\\");
        kx::module_ca(m, host.record(), 0);
        first = m.master.directory;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Started started;
    kx::Module& m = started.m;
    m.master.directory = started.first;

    // The input as it stands, NULs and all: the length check sees them.
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    kx::Directory parsed;
    if (kx::parse_directory(m, text.data(), text.size(), parsed) == nullptr) {
        kx::merge_parsed_directory(m, parsed);
        kx::write_directory(m, "C:\\fuzz\\out.db", m.master.directory);
    }
    return 0;
}
