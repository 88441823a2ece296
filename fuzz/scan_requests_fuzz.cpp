// Feeds arbitrary 'S' records and every scan selector with the same bytes
// as its argument to a module on a keyed game-server link, whose fake
// process has modules, code and folders built from the input, then runs the
// scans to their answers.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_module.h"
#include "kestrix/shared_values.h"
#include "protection/scans.h"
#include "server/link_key.h"
#include "server/send_queue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::StartedModule s(false);
    s.host.server_address = "10.0.0.5:960";
    s.begin();
    s.cycles(2);
    for (int i = 0; i < 4; ++i) s.host.rec().link_numbers[i] = uint32_t(7 * i + 1);
    kx::make_link_key(s.m, s.host.record());

    // A module file and code that hold the input, so that signatures made
    // of it can match.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::ofstream(s.platform.home_path("mod.so"), std::ios::binary) << bytes;
    kx::LoadedModule module;
    std::snprintf(module.path, sizeof module.path, "%s", "C:\\game\\kx\\mod.so");
    module.base = 0x10000;
    module.mapped_size = 0x20000;
    s.platform.set_modules({module});
    s.platform.add_memory(0x10000, std::vector<uint8_t>(data, data + size), false, true, false);
    s.platform.add_memory(0x30000, std::vector<uint8_t>(data, data + size), true, true, true);
    s.platform.add_process(99, bytes.substr(0, 15), bytes);
    s.platform.set_drives({bytes});

    kx::store_signature_records(s.m, s.host.record(), static_cast<int>(size), data);
    std::string argument = bytes.substr(0, 300);
    for (char& c : argument) {
        if (c == '\0') c = ' ';
    }
    for (char selector : kx::shared::kScanSelectors) kx::request_scan(s.m, s.host.record(), selector, argument.c_str());
    for (int i = 0; i < 60; ++i) s.cycles(1);
    kx::drain_send_queue(s.m, s.host.record(), s.platform.tick() + 5000);
    return 0;
}
