// One module's code compared with its file to the end, on any platform, for
// the tests of the real systems.
#pragma once

#include <cstdio>
#include <vector>

#include "protection/code_compare.h"
#include "protection/scan_engine.h"

namespace kx::test {

struct CodeOutcome {
    CodeSkip skip = CodeSkip::none;
    CodeComparison code;
};

inline CodeOutcome compare_whole_module(Platform& platform, const LoadedModule& module,
                                        const std::vector<MemoryRegion>& regions) {
    CodeOutcome out;
    std::FILE* file = platform.open_file(module.path, "rb");
    if (file == nullptr) {
        out.skip = CodeSkip::unreadable;
        return out;
    }
    out.skip = prepare_code_comparison(file, file_size_of(file), module, regions, out.code);
    std::vector<uint8_t> file_bytes, memory_bytes;
    int64_t work = 0;
    while (out.skip == CodeSkip::none &&
           !compare_code_chunk(platform, file, out.code, file_bytes, memory_bytes, work, out.skip)) {
    }
    std::fclose(file);
    return out;
}

}  // namespace kx::test
