// Feeds console lines to the command dispatcher of a started module, as the
// player types them or a configuration file holds them: every command,
// directive and setting sees hostile text, and the cycles after them run
// whatever the lines set up. One line per input line; every file the lines
// write must stay inside the home directory. The lines reach every part of
// the module, so each input gets a module of its own.
#include <cstdint>
#include <vector>

#include "commands/command_dispatch.h"
#include "fuzz_module.h"

namespace {

constexpr size_t kMaxLines = 16;

void run(kx::fuzz::Rig& r, const uint8_t* data, size_t size) {
    size_t start = 0;
    for (size_t lines = 0; start <= size && lines < kMaxLines; ++lines) {
        size_t end = start;
        while (end < size && data[end] != '\n') ++end;
        // Exactly the line and its NUL, so that a write past it is caught.
        std::vector<char> line(data + start, data + end);
        line.push_back('\0');
        kx::dispatch_command(r.m, r.host.record(), static_cast<int>(line.size() - 1), line.data(), 0, 1);
        start = end + 1;
    }
    r.cycles(2);
}

const kx::fuzz::Target kTarget{nullptr, nullptr, run};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return kx::fuzz::run_input(kTarget, data, size);
}
