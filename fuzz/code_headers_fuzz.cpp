// A module file of any bytes, compared with memory that holds the same
// bytes: its ELF or PE headers (program and section tables, the dynamic
// section, base relocations) come from a file anyone may have written.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "protection/code_compare.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static kx::FakePlatform platform;
    constexpr uintptr_t kBase = 0x10000000;
    platform.clear_memory();
    kx::MemoryRegion region;
    region.start = kBase;
    region.readable = region.executable = region.image = true;
    region.file_offset = size > 1 ? data[0] % size : 0;
    std::vector<uint8_t> memory(data + region.file_offset, data + size);
    platform.add_region(region, memory);
    std::vector<kx::MemoryRegion> regions;
    platform.memory_regions(regions);
    kx::LoadedModule module;
    module.base = kBase;
    module.mapped_size = 0x100000;
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (file == nullptr) return 0;
    kx::CodeComparison code;
    kx::CodeSkip skip = kx::prepare_code_comparison(file, size, module, regions, code);
    std::vector<uint8_t> file_bytes, memory_bytes;
    int64_t work = 0;
    for (int chunks = 0; skip == kx::CodeSkip::none && chunks < 64; ++chunks) {
        if (kx::compare_code_chunk(platform, file, code, file_bytes, memory_bytes, work, skip)) break;
    }
    std::fclose(file);
    return 0;
}
