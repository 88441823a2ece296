// Loads arbitrary bytes as the registered-names file, with no key or with a
// key chosen by the first byte, and writes the list back.
#include <cstdint>
#include <cstdio>
#include <fstream>

#include "commands/registered_names.h"
#include "fuzz_module.h"
#include "host/callbacks.h"
#include "host/console.h"
#include "host/entry.h"
#include "host/module.h"
#include "platform/fake/fake_platform.h"
#include "support/fake_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    kx::fuzz::StartedModule started(false);  // files may go nowhere but the home
    kx::Module& m = started.m;
    kx::test::FakeHost& host = started.host;
    kx::FakePlatform& platform = started.platform;
    started.begin();

    const char* keys[] = {"", "k", "abc"};
    std::snprintf(m.settings.reg_name_password, sizeof m.settings.reg_name_password, "%s", keys[data[0] % 3]);
    char path[600];
    std::snprintf(path, sizeof path, "%s", kx::home_file(m, "regname.dat"));
    {
        std::ofstream out(platform.host_path(path), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    }
    kx::load_registered_names(m, path, 1);
    kx::list_registered_names(m, host.record());
    kx::save_registered_names(m, path);
    kx::load_registered_names(m, path, 0);
    return 0;
}
