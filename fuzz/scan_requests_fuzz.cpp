// Feeds arbitrary 'S' records and every scan selector with the same bytes
// as its argument to a module on a keyed game-server link, whose fake
// process has modules, code and folders built from the input, then runs the
// scans to their answers. The scans run over many frame cycles, which reach
// every part of the module, so each input gets a module of its own.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_module.h"
#include "kestrix/shared_values.h"
#include "protection/scans.h"
#include "server/link_key.h"
#include "server/send_queue.h"

namespace {

void prepare(kx::fuzz::Rig& r) { r.host.server_address = "10.0.0.5:960"; }

void run(kx::fuzz::Rig& r, const uint8_t* data, size_t size) {
    r.cycles(2);
    for (int i = 0; i < 4; ++i) r.host.rec().link_numbers[i] = uint32_t(7 * i + 1);
    kx::make_link_key(r.m, r.host.record());

    // A module file and code that hold the input, so that signatures made
    // of it can match.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    r.platform.put_file("mod.so", data, size);
    kx::LoadedModule module;
    std::snprintf(module.path, sizeof module.path, "%s%s", kx::fuzz::kHome, "mod.so");
    module.base = 0x10000;
    module.mapped_size = 0x20000;
    r.platform.set_modules({module});
    r.platform.add_memory(0x10000, std::vector<uint8_t>(data, data + size), false, true, false);
    r.platform.add_memory(0x30000, std::vector<uint8_t>(data, data + size), true, true, true);
    r.platform.add_process(99, bytes.substr(0, 15), bytes);
    // The process holds the game's memory behind some descriptors, and the
    // input's text names where functions are defined.
    r.platform.set_descriptors(99, size % 700, size % 3 == 0);
    kx::FunctionLookup lookup;
    for (size_t at = 0; at < size && lookup.definers.size() < 4; at += 40) {
        kx::FunctionDefinition definition;
        std::snprintf(definition.path, sizeof definition.path, "%s", bytes.substr(at, 40).c_str());
        definition.preloaded = (data[at] & 1) != 0;
        lookup.definers.push_back(definition);
    }
    lookup.reached = lookup.definers.empty() ? -1 : 0;
    r.platform.set_function("nanosleep", lookup);
    r.platform.set_drives({bytes});

    kx::store_signature_records(r.m, r.host.record(), static_cast<int>(size), data);
    std::string argument = bytes.substr(0, 300);
    for (char& c : argument) {
        if (c == '\0') c = ' ';
    }
    for (char selector : kx::shared::kScanSelectors) kx::request_scan(r.m, r.host.record(), selector, argument.c_str());
    r.cycles(60);
    kx::drain_send_queue(r.m, r.host.record(), r.platform.tick() + 5000);
}

const kx::fuzz::Target kTarget{prepare, nullptr, run};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return kx::fuzz::run_input(kTarget, data, size);
}
