// The modules of the game's process: the table the platform lists, the MD5
// of each file (read in slices and kept while the module stays mapped), the
// digest and name signatures, and the answers that list modules.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "kestrix/shared_values.h"
#include "protection/scan_engine.h"
#include "util/text.h"

namespace kx {

namespace {

// The test for whether a digest may be carried into a new table. Base, size and path must all
// agree, since another file can be mapped later at an address that was freed. The path is compared
// exactly, unlike the case-blind folder tests below.
bool same_module(const LoadedModule& a, const LoadedModule& b) {
    return a.base == b.base && a.mapped_size == b.mapped_size && std::strcmp(a.path, b.path) == 0;
}

// The path as a listing line may carry it: no line breaks or controls.
void clean_path(const char* path, char* out, size_t size) {
    copy_bounded(out, path, size - 1);
    for (char* p = out; *p != '\0'; ++p) {
        // Without the cast, a byte of 128 or more is negative where char is signed, and letters of
        // a UTF-8 path would turn into question marks.
        if (static_cast<unsigned char>(*p) < 32) *p = '?';
    }
}

}  // namespace

// Path below folder, both written with either separator; case is ignored
// since a Windows folder may be written in any case.
bool path_below(const char* path, const char* folder) {
    size_t n = std::strlen(folder);
    while (n > 0 && (folder[n - 1] == '/' || folder[n - 1] == '\\')) --n;
    // A folder that is empty or made of separators alone holds nothing here. With n at 0 the last
    // test would look at path[0] and accept any absolute path.
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i) {
        char a = path[i], b = folder[i];
        // A path shorter than the folder stops here, so path[n] after the loop is at most the
        // path's terminator.
        if (a == '\0') return false;
        if (a == '\\') a = '/';
        if (b == '\\') b = '/';
        if (std::tolower(static_cast<unsigned char>(a)) != std::tolower(static_cast<unsigned char>(b))) return false;
    }
    // The folder's name must end where a separator stands: "/games/kx2/a.so" begins with
    // "/games/kx" but is not below it.
    return path[n] == '/' || path[n] == '\\';
}

// Writes 32 uppercase hex digits and the terminator, high half of a byte first: 0x3A gives "3A". A
// record whose digest is not done gives "-", so the answers keep their number of fields.
void digest_text(const ModuleRecord& record, char out[33]) {
    if (record.progress != DigestProgress::done) {
        copy_bounded(out, "-", 32);
        return;
    }
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = digits[record.digest[i] >> 4];
        out[2 * i + 1] = digits[record.digest[i] & 15];
    }
    out[32] = '\0';
}

// Measures by seeking to the end, then goes back to the start so that the caller's first read
// begins at byte 0. An empty file and a failed seek both give 0, so 0 does not prove that the file
// is empty.
uint64_t file_size_of(std::FILE* file) {
#ifdef _WIN32
    if (_fseeki64(file, 0, SEEK_END) != 0) return 0;
    const long long size = _ftelli64(file);
    _fseeki64(file, 0, SEEK_SET);
#else
    if (fseeko(file, 0, SEEK_END) != 0) return 0;
    const off_t size = ftello(file);
    fseeko(file, 0, SEEK_SET);
#endif
    return size > 0 ? uint64_t(size) : 0;
}

// Builds the new module table over as many slices as the listing takes; false means call again
// with the same run. The old table stays in use until the swap near the end, because the digests
// are carried over from it.
bool list_modules(ScanContext& c) {
    ProtectionState& p = c.m.scans;
    ScanRun& run = c.run;
    // run.offset: 0 to start, 1 while the platform lists, 2 once it has.
    if (run.offset != 0 && p.module_lister != &run) run.offset = 0;
    if (run.offset < 2) {
        const bool fresh = run.offset == 0;
        run.offset = 1;
        // Marks p.loaded as being filled for this run. If another run takes the listing over
        // between slices, this one sees a different lister on its next call and starts from the
        // beginning.
        p.module_lister = &run;
        const ListingPart part = c.m.platform.loaded_modules_part(p.loaded, fresh, c.deadline);
        spend(c, kListingPartUnits);
        if (part == ListingPart::more) return false;
        // Set before the slice is checked, so that a return here resumes at building the table and
        // does not list again.
        run.offset = 2;
        if (slice_spent(c)) return false;
    }
    p.module_lister = nullptr;
    // A module still mapped where it was keeps the digest of its file.
    p.fresh_modules.clear();
    p.fresh_modules.reserve(p.loaded.size());
    for (const LoadedModule& module : p.loaded) {
        ModuleRecord record;
        record.module = module;
        // module_order holds indices into the old table sorted by base. The search lands on the
        // first record at this base, and the loop then walks the records that share it.
        auto at = std::lower_bound(p.module_order.begin(), p.module_order.end(), module.base,
                                   [&](uint32_t i, uintptr_t base) { return p.modules[i].module.base < base; });
        for (; at != p.module_order.end() && p.modules[*at].module.base == module.base; ++at) {
            if (same_module(p.modules[*at].module, module)) {
                record = p.modules[*at];
                // The digest, size and progress come from the old record, but the module's own
                // facts are taken from the new listing.
                record.module = module;
                break;
            }
        }
        // The listing's order is kept, because the first record is taken for the game's program
        // elsewhere. Order by address lives in module_order alone.
        p.fresh_modules.push_back(record);
    }
    // A run working on the old table starts its module work again.
    for (ScanRun* other : {&p.requested, &p.scheduled}) {
        // (Only a module digest: a process scan's program file is no module's.)
        if (other != &run && other->file != nullptr && other->plan[other->stage] == ScanStage::hash_modules) {
            // The half-read digest belongs to a record of the table about to be replaced, and item
            // counts positions in that table. With file null, hash_modules opens the file anew and
            // begins a new digest.
            std::fclose(other->file);
            other->file = nullptr;
            other->item = 0;
            other->offset = 0;
        }
    }
    // Pointers and references to records taken before this point no longer lead into p.modules.
    p.modules.swap(p.fresh_modules);
    p.tables_generation += 1;
    p.fresh_modules.clear();
    p.module_order.resize(p.modules.size());
    // Indices into the old table mean nothing now, so the order is made anew: bases 0x5000,
    // 0x1000, 0x3000 give 1, 2, 0.
    for (size_t i = 0; i < p.modules.size(); ++i) p.module_order[i] = uint32_t(i);
    std::sort(p.module_order.begin(), p.module_order.end(),
              [&](uint32_t a, uint32_t b) { return p.modules[a].module.base < p.modules[b].module.base; });
    run.modules = int(p.modules.size());
    spend(c, int64_t(p.modules.size()) * kModuleEntryUnits);
    return true;
}

// True when the path is below none of the game folder, the folder of the first listed program and
// the system's library folders. The system folders are asked for once and then kept in the shared
// state.
bool module_outside(Module& m, const ModuleRecord& record) {
    const char* path = record.module.path;
    if (path_below(path, m.game_folder)) return false;
    // The game's own program names its folder too.
    if (!m.scans.modules.empty()) {
        const char* program = m.scans.modules.front().module.path;
        char folder[kScanPathSize];
        copy_bounded(folder, program, sizeof folder - 1);
        // The length of the folder part with its last separator: "/games/kx/game" gives 10 and
        // leaves "/games/kx/". path_below drops that separator again.
        const size_t n = size_t(file_name_of(folder) - folder);
        folder[n] = '\0';
        if (n > 0 && path_below(path, folder)) return false;
    }
    ProtectionState& p = m.scans;
    if (!p.system_folders_known) {
        m.platform.system_library_folders(p.system_folders);
        p.system_folders_known = true;
    }
    for (const std::string& folder : p.system_folders) {
        if (path_below(path, folder.c_str())) return false;
    }
    return true;
}

// Decides by the request's selector which files are worth reading. A scan that falls to the
// default reads files only if some signature has a digest to compare.
bool module_needs_digest(const ScanContext& c, const ModuleRecord& record) {
    switch (c.run.job.selector) {
        case shared::kScanModuleList: return true;  // only the outside ones are listed; see hash_modules
        case shared::kScanModuleFacts:
            // The same comparison as in finish_module_scan, so the record that answers is among
            // those read.
            return equals_ignore_case(file_name_of(record.module.path), c.run.job.argument);
        case shared::kScanPreload: return record.module.preloaded;
        case shared::kScanInterposed: return interposer_needs_digest(c.m.scans, record);
        default: return c.m.scans.signatures.count(SignatureKind::digest) > 0;
    }
}

// Reads one chunk a pass and may stop between chunks: item, the open file, offset and the running
// digest stay in the run, and the next call goes on from there. The buffer carries nothing over.
bool hash_modules(ScanContext& c) {
    ProtectionState& p = c.m.scans;
    ScanRun& run = c.run;
    if (p.buffer.size() < kScanChunk + shared::kMaxPatternBytes) p.buffer.resize(kScanChunk + shared::kMaxPatternBytes);
    while (run.item < p.modules.size()) {
        if (slice_spent(c)) return false;
        ModuleRecord& record = p.modules[run.item];
        const bool wanted = module_needs_digest(c, record) &&
                            (run.job.selector != shared::kScanModuleList || module_outside(c.m, record));
        // Unreadable and too large are final like done: such a file is not tried again while its
        // record is carried from table to table.
        if (!wanted || record.progress != DigestProgress::pending) {
            run.item += 1;
            continue;
        }
        if (run.file == nullptr) {
            run.file = c.m.platform.open_file(record.module.path, "rb");
            run.offset = 0;
            digest_begin(run.digest, 0);
            if (run.file == nullptr) {
                record.progress = DigestProgress::unreadable;
                run.item += 1;
                continue;
            }
            const uint64_t size = file_size_of(run.file);
            spend(c, kFileOpenUnits);
            if (size > kMaxDigestFileBytes) {
                std::fclose(run.file);
                run.file = nullptr;
                record.file_size = size;
                record.progress = DigestProgress::too_large;
                run.item += 1;
                continue;
            }
        }
        const size_t got = std::fread(p.buffer.data(), 1, kScanChunk, run.file);
        digest_add(run.digest, p.buffer.data(), got);
        run.offset += got;
        run.bytes += got;
        // The added unit makes an empty read cost something too.
        spend(c, int64_t(got) + 1);
        // A file that grows past the bound while it is read is not digested either.
        const bool grown = run.offset > kMaxDigestFileBytes;
        // A full chunk may have more behind it. A file of exactly two chunks takes a third read,
        // which gets 0 bytes and ends it.
        if (got == kScanChunk && !grown) continue;
        // Asked before the file is closed, since a short read alone does not tell an error from
        // the end.
        const bool failed = std::ferror(run.file) != 0;
        std::fclose(run.file);
        run.file = nullptr;
        digest_end(run.digest);
        std::memcpy(record.digest, run.digest.digest, sizeof record.digest);
        // The bytes really read, which can differ from the size measured at opening if the file
        // changed meanwhile.
        record.file_size = run.offset;
        record.progress = failed ? DigestProgress::unreadable : grown ? DigestProgress::too_large : DigestProgress::done;
        run.item += 1;
    }
    return true;
}

bool match_modules(ScanContext& c) {
    ProtectionState& p = c.m.scans;
    ScanRun& run = c.run;
    char detail[kFindingDetailSize];
    char hex[33];
    // Each module against every signature: the work grows with both.
    const int64_t units = kModuleEntryUnits + int64_t(p.signatures.items().size()) * kSignatureMatchUnits;
    // item moves on only after a module has met all the signatures, so a slice's end never splits
    // a module or compares it twice.
    for (; run.item < p.modules.size(); ++run.item) {
        if (slice_spent(c)) return false;
        spend(c, units);
        const ModuleRecord& record = p.modules[run.item];
        const char* name = file_name_of(record.module.path);
        for (const Signature& s : p.signatures.items()) {
            // A name needs no digest, so a module whose file could not be read can still match
            // here. One module may give several findings.
            if (s.kind == SignatureKind::name && equals_ignore_case(name, s.name)) {
                report_finding(c, ScanStage::match_modules, s.id, shared::kFindingName, record.module.path);
                spend(c, kFindingUnits);
            } else if (s.kind == SignatureKind::digest && record.progress == DigestProgress::done &&
                       std::memcmp(record.digest, s.digest, sizeof s.digest) == 0) {
                digest_text(record, hex);
                format_bounded(detail, sizeof detail, "%s %s", hex, record.module.path);
                report_finding(c, ScanStage::match_modules, s.id, shared::kFindingDigest, detail);
                spend(c, kFindingUnits);
            }
        }
    }
    return true;
}

void finish_module_scan(ScanContext& c) {
    ProtectionState& p = c.m.scans;
    ScanRun& run = c.run;
    char text[shared::kMaxMessageLength - 2];
    char hex[33];
    char path[kScanPathSize];
    if (run.job.selector == shared::kScanModules) {
        format_bounded(text, sizeof text, "%d %d", run.modules, run.findings);
    } else if (run.job.selector == shared::kScanModuleFacts) {
        const ModuleRecord* found = nullptr;
        for (const ModuleRecord& record : p.modules) {
            if (equals_ignore_case(file_name_of(record.module.path), run.job.argument)) {
                found = &record;
                break;
            }
        }
        if (found == nullptr) {
            format_bounded(text, sizeof text, "%s %.*s", shared::kScanNotFound, shared::kMaxSignatureName,
                           run.job.argument);
        } else {
            digest_text(*found, hex);
            clean_path(found->module.path, path, sizeof path);
            format_bounded(text, sizeof text, "%" PRIu64 " %s %s", found->file_size, hex, path);
        }
    } else {
        // 9: the modules outside, from the index the argument names on, as
        // many lines as fit.
        const int from = parse_decimal(run.job.argument);
        int outside = 0, listed = 0;
        char lines[sizeof text] = {};
        // The module's own agent comes from a sealed memory file that no
        // folder holds: named as the module's, not by its descriptor.
        const ModuleRecord* agent = agent_record(c);
        bool full = false;
        for (const ModuleRecord& record : p.modules) {
            if (!module_outside(c.m, record)) continue;
            // Counts before it skips, so the total covers modules before from and those after the
            // text is full. With 5 outside, from 2 and room for two lines, the answer starts "5 2
            // 2" and the next request can ask from 4.
            if (outside++ < from || full) continue;
            digest_text(record, hex);
            // Compared by address, which works because record is a reference into the table
            // itself.
            if (&record == agent) {
                copy_bounded(path, shared::kOwnAgentName, sizeof path - 1);
            } else {
                clean_path(record.module.path, path, sizeof path);
            }
            char line[kScanPathSize + 64];
            format_bounded(line, sizeof line, "\n%" PRIu64 " %s %s%s", record.file_size, hex,
                           record.module.listed_by_loader ? "" : "*", path);
            // The 24 bytes held back are for the counts that go before the lines in text, which
            // has the same size. Once one line does not fit, later shorter ones are not tried, so
            // the lines sent have no gap.
            if (std::strlen(lines) + std::strlen(line) + 24 >= sizeof lines) {
                full = true;
                continue;
            }
            append_bounded(lines, sizeof lines, "%s", line);
            listed += 1;
        }
        format_bounded(text, sizeof text, "%d %d %d%s", outside, from, listed, lines);
    }
    send_scan_result(c.m, c.host, run.job.selector, text);
}

}  // namespace kx
