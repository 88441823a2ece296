// Loads arbitrary bytes as the registered-names file, with no key or with a
// key chosen by the first byte, and writes the list back.
#include <cstdint>
#include <cstdio>

#include "commands/registered_names.h"
#include "fuzz_module.h"
#include "host/console.h"

namespace {

// The file reaches the list of names and the key setting.
void reset(kx::fuzz::Rig& r) {
    static const kx::Settings settings = r.m.settings;
    kx::fuzz::renew(r.m.registered_names);
    r.m.settings = settings;
}

void run(kx::fuzz::Rig& r, const uint8_t* data, size_t size) {
    if (size == 0) return;
    kx::Module& m = r.m;
    const char* keys[] = {"", "k", "abc"};
    std::snprintf(m.settings.reg_name_password, sizeof m.settings.reg_name_password, "%s", keys[data[0] % 3]);
    r.platform.put_file("regname.dat", data + 1, size - 1);
    char path[600];
    std::snprintf(path, sizeof path, "%s", kx::home_file(m, "regname.dat"));
    kx::load_registered_names(m, path, 1);
    kx::list_registered_names(m, r.host.record());
    kx::save_registered_names(m, path);
    kx::load_registered_names(m, path, 0);
}

const kx::fuzz::Target kTarget{nullptr, reset, run};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return kx::fuzz::run_input(kTarget, data, size);
}
