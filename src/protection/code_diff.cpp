// Loaded code that differs from its module's file: a patch written into the
// game's code (through mprotect, /proc/PID/mem or process_vm_writev), a
// library that rewrites its own code when it loads. No signature is needed:
// in an honest process every module's code is its file's, byte for byte,
// once the loader's own writes are accounted for (code_compare.h). Each
// module that differs is a finding, told once per server and module, with
// where in the module the first difference lies and how many bytes differ;
// a module that could not be compared is said so in the answer. The
// module's own agent and code whose file no folder holds (selector 20 lists
// those) are not compared.
#include <cinttypes>
#include <cstring>
#include <string>

#include "kestrix/shared_values.h"
#include "protection/scan_engine.h"
#include "util/text.h"

namespace kx {

namespace {

bool unbacked_path(const char* path) {
    const size_t n = std::strlen(path);
    return n == 0 || std::strncmp(path, "/memfd:", 7) == 0 ||
           (n > 10 && std::strcmp(path + n - 10, " (deleted)") == 0);
}

// Whether any code of a folder's file is mapped inside the module: a file
// that cannot be read is then told, not passed over.
bool has_file_code(const ProtectionState& p, const ModuleRecord& record) {
    for (const MemoryRegion& region : p.regions) {
        if (is_file_code(region) && region.start - record.module.base < record.module.mapped_size) return true;
    }
    return false;
}

// The path as a line may carry it.
std::string clean(const char* path) {
    std::string out(path);
    for (char& ch : out) {
        if (static_cast<unsigned char>(ch) < 32) ch = '?';
    }
    return out;
}

void restart(ScanRun& run, uint32_t tables) {
    if (run.file != nullptr) std::fclose(run.file);
    run.file = nullptr;
    run.item = 0;
    run.code = CodeComparison{};
    run.code_prepared = false;
    run.code_tables = tables;
    run.code_modules = run.code_differing = run.code_skipped = 0;
    run.listing.clear();
    run.skipped_listing.clear();
}

void skip_module(ScanContext& c, const ModuleRecord& record, CodeSkip why) {
    ScanRun& run = c.run;
    run.code_modules += 1;
    run.code_skipped += 1;
    run.skipped_listing += "\n- ";
    run.skipped_listing += code_skip_word(why);
    run.skipped_listing += ' ';
    run.skipped_listing += clean(record.module.path);
}

void end_module(ScanContext& c, const ModuleRecord& record, CodeSkip failure) {
    ScanRun& run = c.run;
    if (run.file != nullptr) std::fclose(run.file);
    run.file = nullptr;
    run.code_prepared = false;
    run.item += 1;
    const CodeComparison& code = run.code;
    if (code.differing > 0) {
        run.code_modules += 1;
        run.code_differing += 1;
        const std::string path = clean(record.module.path);
        char detail[kFindingDetailSize];
        format_bounded(detail, sizeof detail, "%" PRIx64 " %" PRIu64 " %s", code.first, code.differing, path.c_str());
        run.listing += '\n';
        run.listing += detail;
        report_finding(c, ScanStage::compare_code, 0, shared::kFindingCode, detail, path.c_str());
        spend(c, kFindingUnits);
    } else if (failure != CodeSkip::none) {
        skip_module(c, record, failure);
    } else if (code.short_read) {
        skip_module(c, record, CodeSkip::memory);
    } else if (code.writable) {
        skip_module(c, record, CodeSkip::writable);
    } else if (!code.spans.empty()) {
        run.code_modules += 1;
    }
    run.code = CodeComparison{};
}

// Opens the module's file and lays out its code; false when the module is
// done with (nothing to compare, or told as skipped).
bool prepare_module(ScanContext& c, const ModuleRecord& record) {
    ProtectionState& p = c.m.scans;
    ScanRun& run = c.run;
    run.file = c.m.platform.open_file(record.module.path, "rb");
    spend(c, kFileOpenUnits);
    if (run.file == nullptr) {
        if (has_file_code(p, record)) skip_module(c, record, CodeSkip::unreadable);
        return false;
    }
    const uint64_t size = file_size_of(run.file);
    CodeSkip skip = CodeSkip::none;
    if (size > kMaxDigestFileBytes) {
        skip = CodeSkip::too_large;
    } else if (size == 0) {
        skip = CodeSkip::unreadable;
    } else {
        skip = prepare_code_comparison(run.file, size, record.module, p.regions, run.code);
        spend(c, int64_t(run.code.fixups.size()) + kFileOpenUnits);
    }
    if (skip == CodeSkip::none && run.code.spans.empty() && run.code.writable) skip = CodeSkip::writable;
    if (skip != CodeSkip::none || run.code.spans.empty()) {
        std::fclose(run.file);
        run.file = nullptr;
        if (skip != CodeSkip::none && (skip != CodeSkip::unreadable || has_file_code(p, record))) {
            skip_module(c, record, skip);
        }
        run.code = CodeComparison{};
        return false;
    }
    run.code_prepared = true;
    return true;
}

}  // namespace

bool compare_code(ScanContext& c) {
    ProtectionState& p = c.m.scans;
    ScanRun& run = c.run;
    // Another run made the tables anew: what this one holds may name other modules.
    if (run.item == 0 && !run.code_prepared) run.code_tables = p.tables_generation;
    if (run.code_tables != p.tables_generation) restart(run, p.tables_generation);
    const ModuleRecord* agent = agent_record(c);
    while (run.item < p.modules.size()) {
        if (slice_spent(c)) return false;
        const ModuleRecord& record = p.modules[run.item];
        if (!run.code_prepared) {
            if (&record == agent || unbacked_path(record.module.path) || !prepare_module(c, record)) {
                run.item += 1;
                spend(c, kModuleEntryUnits);
                continue;
            }
        }
        int64_t work = 0;
        CodeSkip failure = CodeSkip::none;
        const bool done = compare_code_chunk(c.m.platform, run.file, run.code, p.buffer, p.code_buffer, work, failure);
        spend(c, work + 1);
        if (done) end_module(c, record, failure);
    }
    return true;
}

void finish_code_diff(ScanContext& c) {
    ScanRun& run = c.run;
    char text[shared::kMaxMessageLength - 2];
    format_bounded(text, sizeof text, "%d %d %d", run.code_modules, run.code_differing, run.code_skipped);
    // Whole lines, the differing modules first, as many as fit.
    size_t used = std::strlen(text);
    for (const std::string* listing : {&run.listing, &run.skipped_listing}) {
        for (size_t start = 0; start < listing->size();) {
            size_t end = listing->find('\n', start + 1);
            if (end == std::string::npos) end = listing->size();
            if (used + (end - start) >= sizeof text) break;
            std::memcpy(text + used, listing->data() + start, end - start);
            used += end - start;
            text[used] = '\0';
            start = end;
        }
    }
    send_scan_result(c.m, c.host, run.job.selector, text);
}

}  // namespace kx
