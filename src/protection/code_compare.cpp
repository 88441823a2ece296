// Loaded code against its file. Headers come from a file anyone may have
// written, so every field is checked against what was read before use.
#include "protection/code_compare.h"

#include <algorithm>
#include <cstring>

#include "protection/scan_engine.h"

namespace kx {

namespace {

// Header bytes looked at: the ELF or PE headers with the program or section
// table. Tables past this are refused as malformed.
constexpr size_t kHeaderBytes = 64 * 1024;
constexpr size_t kMaxDynamicBytes = 64 * 1024;
// A relocation table larger than this (half a million fixups) is not
// applied: the module is told as not compared. The table is read and
// parsed in one slice, so its bound is the slice's too.
constexpr uint64_t kMaxRelocationBytes = uint64_t(1) << 20;
// Bytes around a chunk that a relocation starting before it, or ending after
// it, reaches.
constexpr size_t kFixupReach = 8;

bool read_at(std::FILE* file, uint64_t offset, void* out, size_t length) {
#ifdef _WIN32
    if (_fseeki64(file, static_cast<long long>(offset), SEEK_SET) != 0) return false;
#else
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
#endif
    return std::fread(out, 1, length, file) == length;
}

// Little-endian fields of bytes read, checked against their length.
struct Bytes {
    const uint8_t* data;
    size_t size;
    bool has(uint64_t at, uint64_t n) const { return at <= size && n <= size - at; }
    uint64_t get(uint64_t at, int n) const {
        uint64_t value = 0;
        for (int i = n - 1; i >= 0; --i) value = (value << 8) | data[at + uint64_t(i)];
        return value;
    }
};

// ---- ELF

constexpr uint32_t kPtDynamic = 2;
constexpr int64_t kDtNull = 0;
constexpr int64_t kDtTextrel = 22;
constexpr int64_t kDtFlags = 30;
constexpr uint64_t kDfTextrel = 4;

// Whether the dynamic section asks the loader to write into the text.
CodeSkip elf_text_relocations(std::FILE* file, uint64_t file_size, const Bytes& head) {
    const bool wide = head.data[4] == 2;
    if ((head.data[4] != 1 && !wide) || head.data[5] != 1) return CodeSkip::none;  // not a little-endian ELF we read
    const uint64_t phoff = wide ? head.get(0x20, 8) : head.get(0x1C, 4);
    const uint64_t entry = wide ? head.get(0x36, 2) : head.get(0x2A, 2);
    const uint64_t count = wide ? head.get(0x38, 2) : head.get(0x2C, 2);
    if (count == 0) return CodeSkip::none;
    if (entry < (wide ? 56u : 32u) || !head.has(phoff, entry * count)) return CodeSkip::malformed;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = phoff + i * entry;
        if (head.get(at, 4) != kPtDynamic) continue;
        const uint64_t offset = wide ? head.get(at + 8, 8) : head.get(at + 4, 4);
        const uint64_t size = wide ? head.get(at + 32, 8) : head.get(at + 16, 4);
        if (offset > file_size || size > file_size - offset || size > kMaxDynamicBytes) return CodeSkip::malformed;
        std::vector<uint8_t> dynamic(static_cast<size_t>(size));
        if (!read_at(file, offset, dynamic.data(), dynamic.size())) return CodeSkip::unreadable;
        const Bytes d{dynamic.data(), dynamic.size()};
        const uint64_t step = wide ? 16 : 8;
        const int field = wide ? 8 : 4;
        for (uint64_t e = 0; d.has(e, step); e += step) {
            const int64_t tag = wide ? int64_t(d.get(e, 8)) : int64_t(int32_t(uint32_t(d.get(e, 4))));
            const uint64_t value = d.get(e + uint64_t(field), field);
            if (tag == kDtNull) break;
            if (tag == kDtTextrel || (tag == kDtFlags && (value & kDfTextrel) != 0)) return CodeSkip::text_relocations;
        }
        return CodeSkip::none;
    }
    return CodeSkip::none;
}

// The executable file mappings that lie whole inside the module, at their
// file offsets, cut where the file ends; writable ones are only noted.
void mapped_spans(uint64_t file_size, const LoadedModule& module, const std::vector<MemoryRegion>& regions,
                  CodeComparison& out) {
    auto at = std::lower_bound(regions.begin(), regions.end(), module.base,
                               [](const MemoryRegion& r, uintptr_t base) { return r.start < base; });
    for (; at != regions.end() && at->start - module.base < module.mapped_size; ++at) {
        if (!is_file_code(*at) || at->size > module.mapped_size - (at->start - module.base)) continue;
        // Writable memory is never read for a server, code or not.
        if (at->writable) {
            out.writable = true;
            continue;
        }
        if (at->file_offset >= file_size) continue;
        const uint64_t length = std::min<uint64_t>(at->size, file_size - at->file_offset);
        out.spans.push_back(CodeSpan{at->start, at->file_offset, length});
    }
}

// ---- PE

constexpr uint32_t kScnMemExecute = 0x20000000;
constexpr uint32_t kScnMemWrite = 0x80000000;
constexpr int kDirBaseReloc = 5;
constexpr int kDirIat = 12;
constexpr uint64_t kMaxSections = 96;

struct Section {
    uint64_t rva = 0;
    uint64_t raw_size = 0;
    uint64_t raw_offset = 0;
    uint64_t virtual_size = 0;
    uint32_t flags = 0;
};

// The file offset of an image offset, through the section that holds it
// in the file; false when none does.
bool file_offset_of(const std::vector<Section>& sections, uint64_t rva, uint64_t length, uint64_t& out) {
    for (const Section& s : sections) {
        if (rva >= s.rva && rva - s.rva < s.raw_size && length <= s.raw_size - (rva - s.rva)) {
            out = s.raw_offset + (rva - s.rva);
            return true;
        }
    }
    return false;
}

// The bytes a fixup of this type rewrites; 0 for one not applied here.
int fixup_width(unsigned type) {
    switch (type) {
        case 1:                   // HIGH: the upper half of a 32-bit address
        case 2: return 2;         // LOW
        case 3: return 4;         // HIGHLOW
        case 10: return 8;        // DIR64
        default: return 0;
    }
}

CodeSkip read_relocations(std::FILE* file, uint64_t file_size, const std::vector<Section>& sections, uint64_t rva,
                          uint64_t size, CodeComparison& out) {
    if (size == 0) return CodeSkip::none;
    uint64_t offset = 0;
    if (size > kMaxRelocationBytes) return CodeSkip::relocations;
    if (!file_offset_of(sections, rva, size, offset) || offset > file_size || size > file_size - offset) {
        return CodeSkip::malformed;
    }
    std::vector<uint8_t> table(static_cast<size_t>(size));
    if (!read_at(file, offset, table.data(), table.size())) return CodeSkip::unreadable;
    const Bytes t{table.data(), table.size()};
    // The spans by address, so each fixup costs a search, however many
    // sections a file declares.
    std::sort(out.spans.begin(), out.spans.end(),
              [](const CodeSpan& a, const CodeSpan& b) { return a.address < b.address; });
    auto in_code = [&](uint64_t at) {
        const uintptr_t address = out.base + uintptr_t(at);
        auto after = std::upper_bound(out.spans.begin(), out.spans.end(), address + kFixupReach,
                                      [](uintptr_t a, const CodeSpan& s) { return a <= s.address; });
        if (after == out.spans.begin()) return false;
        const CodeSpan& s = *(after - 1);
        return address < s.address + s.length;
    };
    for (uint64_t block = 0; t.has(block, 8);) {
        const uint64_t page = t.get(block, 4);
        const uint64_t length = t.get(block + 4, 4);
        if (length < 8 || !t.has(block, length)) return CodeSkip::malformed;
        for (uint64_t e = block + 8; e + 2 <= block + length; e += 2) {
            const unsigned entry = unsigned(t.get(e, 2));
            const unsigned type = entry >> 12;
            if (type == 0) continue;  // padding
            const uint64_t at = page + (entry & 0xFFF);
            if (fixup_width(type) == 0) {
                if (in_code(at)) return CodeSkip::relocations;
                continue;
            }
            if (in_code(at)) out.fixups.push_back((at << 4) | type);
        }
        block += length;
    }
    // The linker writes the blocks by page already.
    if (!std::is_sorted(out.fixups.begin(), out.fixups.end())) std::sort(out.fixups.begin(), out.fixups.end());
    return CodeSkip::none;
}

CodeSkip prepare_pe(std::FILE* file, uint64_t file_size, const LoadedModule& module, const Bytes& head,
                    CodeComparison& out) {
    if (!head.has(0x3C, 4)) return CodeSkip::malformed;
    const uint64_t pe = head.get(0x3C, 4);
    if (!head.has(pe, 24) || std::memcmp(head.data + pe, "PE\0\0", 4) != 0) return CodeSkip::malformed;
    const uint64_t section_count = head.get(pe + 6, 2);
    const uint64_t optional_size = head.get(pe + 20, 2);
    const uint64_t optional = pe + 24;
    if (!head.has(optional, optional_size) || optional_size < 2 || section_count > kMaxSections) {
        return CodeSkip::malformed;
    }
    const uint64_t magic = head.get(optional, 2);
    const bool wide = magic == 0x20B;
    if (!wide && magic != 0x10B) return CodeSkip::malformed;
    const uint64_t directories_at = optional + (wide ? 112 : 96);
    const uint64_t count_at = optional + (wide ? 108 : 92);
    if (optional_size < (wide ? 112u : 96u)) return CodeSkip::malformed;
    const uint64_t preferred = wide ? head.get(optional + 24, 8) : head.get(optional + 28, 4);
    const uint64_t directories = std::min<uint64_t>(head.get(count_at, 4), (optional_size - (directories_at - optional)) / 8);
    auto directory = [&](int index, uint64_t& rva, uint64_t& size) {
        rva = size = 0;
        if (uint64_t(index) >= directories) return;
        rva = head.get(directories_at + uint64_t(index) * 8, 4);
        size = head.get(directories_at + uint64_t(index) * 8 + 4, 4);
    };
    const uint64_t table = optional + optional_size;
    if (!head.has(table, section_count * 40)) return CodeSkip::malformed;
    std::vector<Section> sections;
    for (uint64_t i = 0; i < section_count; ++i) {
        const uint64_t at = table + i * 40;
        Section s;
        s.virtual_size = head.get(at + 8, 4);
        s.rva = head.get(at + 12, 4);
        s.raw_size = head.get(at + 16, 4);
        s.raw_offset = head.get(at + 20, 4);
        s.flags = uint32_t(head.get(at + 36, 4));
        sections.push_back(s);
    }
    out.base = module.base;
    out.delta = uint64_t(module.base) - preferred;
    for (const Section& s : sections) {
        if ((s.flags & kScnMemExecute) == 0 || s.raw_offset >= file_size) continue;
        if ((s.flags & kScnMemWrite) != 0) {
            out.writable = true;
            continue;
        }
        // Past its raw data a section is zeros the loader made, not the file's.
        uint64_t length = s.virtual_size != 0 ? std::min(s.virtual_size, s.raw_size) : s.raw_size;
        length = std::min(length, file_size - s.raw_offset);
        if (s.rva >= module.mapped_size) continue;
        length = std::min<uint64_t>(length, module.mapped_size - s.rva);
        if (length > 0) out.spans.push_back(CodeSpan{module.base + uintptr_t(s.rva), s.raw_offset, length});
    }
    if (out.spans.empty()) return CodeSkip::none;
    uint64_t rva = 0, size = 0;
    directory(kDirIat, rva, size);
    out.iat_from = rva;
    out.iat_to = rva + size;
    directory(kDirBaseReloc, rva, size);
    // Loaded where it was linked for, the loader leaves the relocations be.
    if (out.delta == 0) return CodeSkip::none;
    return read_relocations(file, file_size, sections, rva, size, out);
}

void apply_fixup(uint8_t* at, unsigned type, uint64_t delta) {
    auto load = [&](int n) {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | at[i];
        return v;
    };
    auto store = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i) at[i] = uint8_t(v >> (8 * i));
    };
    switch (type) {
        case 1: store(load(2) + ((delta >> 16) & 0xFFFF), 2); break;
        case 2: store(load(2) + (delta & 0xFFFF), 2); break;
        case 3: store(load(4) + delta, 4); break;
        case 10: store(load(8) + delta, 8); break;
        default: break;
    }
}

}  // namespace

const char* code_skip_word(CodeSkip skip) {
    switch (skip) {
        case CodeSkip::none: return "none";
        case CodeSkip::unreadable: return "unreadable";
        case CodeSkip::too_large: return "large";
        case CodeSkip::text_relocations: return "textrel";
        case CodeSkip::relocations: return "relocations";
        case CodeSkip::malformed: return "malformed";
        case CodeSkip::memory: return "memory";
        case CodeSkip::writable: return "writable";
    }
    return "none";
}

bool is_file_code(const MemoryRegion& region) {
    return region.executable && region.image && !region.memory_file && !region.deleted && region.size > 0;
}

CodeSkip prepare_code_comparison(std::FILE* file, uint64_t file_size, const LoadedModule& module,
                                 const std::vector<MemoryRegion>& regions, CodeComparison& out) {
    out = CodeComparison{};
    out.base = module.base;
    std::vector<uint8_t> head(size_t(std::min<uint64_t>(file_size, kHeaderBytes)));
    if (!read_at(file, 0, head.data(), head.size())) return CodeSkip::unreadable;
    const Bytes h{head.data(), head.size()};
    if (h.size >= 2 && h.data[0] == 'M' && h.data[1] == 'Z') return prepare_pe(file, file_size, module, h, out);
    if (h.size >= 64 && std::memcmp(h.data, "\x7f" "ELF", 4) == 0) {
        const CodeSkip skip = elf_text_relocations(file, file_size, h);
        if (skip != CodeSkip::none) return skip;
    }
    mapped_spans(file_size, module, regions, out);
    return CodeSkip::none;
}

bool compare_code_chunk(Platform& platform, std::FILE* file, CodeComparison& c, std::vector<uint8_t>& file_bytes,
                        std::vector<uint8_t>& memory_bytes, int64_t& work, CodeSkip& failure) {
    work = 0;
    failure = CodeSkip::none;
    while (c.span < c.spans.size() && c.offset >= c.spans[c.span].length) {
        c.span += 1;
        c.offset = 0;
    }
    if (c.span >= c.spans.size()) return true;
    const CodeSpan& span = c.spans[c.span];
    const size_t chunk = size_t(std::min<uint64_t>(kScanChunk, span.length - c.offset));
    // The file's bytes with room on each side for a fixup that reaches in.
    const size_t before = size_t(std::min<uint64_t>(kFixupReach, c.offset));
    const size_t after = size_t(std::min<uint64_t>(kFixupReach, span.length - c.offset - chunk));
    if (file_bytes.size() < chunk + 2 * kFixupReach) file_bytes.resize(chunk + 2 * kFixupReach);
    if (memory_bytes.size() < chunk) memory_bytes.resize(chunk);
    if (!read_at(file, span.file_offset + c.offset - before, file_bytes.data(), before + chunk + after)) {
        failure = CodeSkip::unreadable;
        return true;
    }
    const uintptr_t address = span.address + uintptr_t(c.offset);
    const size_t got = platform.read_memory(address, memory_bytes.data(), chunk);
    work = int64_t(before + chunk + after + chunk);
    const uint64_t from = address - c.base;  // the chunk's offset in the image
    if (!c.fixups.empty()) {
        const uint64_t low = from - before;
        auto at = std::lower_bound(c.fixups.begin(), c.fixups.end(), low << 4);
        for (; at != c.fixups.end() && (*at >> 4) < from + chunk; ++at) {
            const uint64_t target = *at >> 4;
            const unsigned type = unsigned(*at & 15);
            if (target + uint64_t(fixup_width(type)) > from + chunk + after) continue;
            apply_fixup(file_bytes.data() + (target - low), type, c.delta);
        }
    }
    const uint8_t* expected = file_bytes.data() + before;
    for (size_t i = 0; i < got; ++i) {
        if (expected[i] == memory_bytes[i]) continue;
        const uint64_t offset = from + i;
        if (offset >= c.iat_from && offset < c.iat_to) continue;
        if (c.differing == 0) c.first = offset;
        c.differing += 1;
    }
    c.compared += got;
    if (got < chunk) {
        // An unreadable page ends what the span shows.
        c.short_read = true;
        c.offset = span.length;
    } else {
        c.offset += chunk;
    }
    return false;
}

}  // namespace kx
