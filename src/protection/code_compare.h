// A loaded module's code against the same bytes of its file on disk. What
// the loader itself writes into code is made on the file's bytes first (a
// PE image's base relocations) or left out (its import address table), so
// an honest module compares equal; an ELF module with relocations in its
// text (DT_TEXTREL) is not compared at all. The bytes are read a chunk at a
// time, so a caller slices the work as it likes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/platform.h"

namespace kx {

// Why a module's code was not compared; none when it was.
enum class CodeSkip : uint8_t {
    none,
    unreadable,     // the file cannot be opened or read whole
    too_large,      // above kMaxDigestFileBytes
    text_relocations,  // ELF DT_TEXTREL: the loader writes into its code
    relocations,    // PE base relocations of a kind not applied here
    malformed,      // headers that do not hold together
    memory,         // some of its code could not be read from memory
    writable,       // code of its file mapped writable: not read for a server
};
// The word the answer gives for a reason ("textrel", ...).
const char* code_skip_word(CodeSkip skip);

// Bytes of code at address, held at file_offset of the file.
struct CodeSpan {
    uintptr_t address = 0;
    uint64_t file_offset = 0;
    uint64_t length = 0;
};

struct CodeComparison {
    uintptr_t base = 0;              // the module's lowest address
    std::vector<CodeSpan> spans;
    // PE: each base relocation in the code, (offset from base << 4) | type,
    // by offset; and the difference of the load address from the one the
    // file was linked for.
    std::vector<uint64_t> fixups;
    uint64_t delta = 0;
    // PE: the import address table (offsets from base), which the loader fills.
    uint64_t iat_from = 0;
    uint64_t iat_to = 0;
    // Progress and result.
    size_t span = 0;
    uint64_t offset = 0;             // within the span
    uint64_t compared = 0;
    uint64_t differing = 0;
    uint64_t first = 0;              // offset from base of the first difference
    bool short_read = false;         // memory that could not be read
    bool writable = false;           // code left out because it is mapped writable
};

// Reads the file's headers and lays out what to compare: for a PE image its
// executable sections, else the process's executable file mappings inside
// the module (regions: the map, lowest first) at their file offsets. out is
// filled afresh; spans stay empty for a module without code of its file.
CodeSkip prepare_code_comparison(std::FILE* file, uint64_t file_size, const LoadedModule& module,
                                 const std::vector<MemoryRegion>& regions, CodeComparison& out);

// Compares the next chunk (up to kScanChunk bytes); true once every span is
// done. work receives the bytes read, file and memory. A file that ends
// early ends the comparison with unreadable.
bool compare_code_chunk(Platform& platform, std::FILE* file, CodeComparison& c, std::vector<uint8_t>& file_bytes,
                        std::vector<uint8_t>& memory_bytes, int64_t& work, CodeSkip& failure);

// Whether a region is code mapped from a file in a folder: the kind whose
// bytes a module's file holds.
bool is_file_code(const MemoryRegion& region);

}  // namespace kx
