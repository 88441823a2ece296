// The user's other processes against the process records, and those that
// hold the game's memory file open. Only matches and holders leave the
// machine, never the list: a name match names the process by the record's
// own name, which the server sent; a digest match and a holder by the file
// name of its program (never a folder, a command line or, for these two, a
// process id). Processes of other users are not looked at, and with
// KX_SYSTEM 0 none are. How many questions one server may ask is bounded
// where the records are taken (signatures.cpp).
#include <algorithm>
#include <cstring>

#include "kestrix/shared_values.h"
#include "protection/scan_engine.h"
#include "util/text.h"

namespace kx {

namespace {

constexpr size_t kDescriptorsPerCall = 256;    // one readdir and readlink each: a fraction of a slice
constexpr int64_t kDescriptorUnits = 1024;

bool digest_records(const ProtectionState& p) {
    for (const Signature& s : p.signatures.items()) {
        if (s.kind == SignatureKind::process && s.has_digest) return true;
    }
    return false;
}

ProgramDigest* kept_digest(ProtectionState& p, const ProgramIdentity& identity) {
    for (ProgramDigest& kept : p.program_digests) {
        if (kept.identity == identity) return &kept;
    }
    return nullptr;
}

void keep_digest(ProtectionState& p, const ProgramDigest& digest) {
    if (p.program_digests.size() >= kKeptProgramDigests) p.program_digests.erase(p.program_digests.begin());
    p.program_digests.push_back(digest);
}

void match_program(ScanContext& c, const ProgramDigest& program) {
    ProtectionState& p = c.m.scans;
    if (program.progress != DigestProgress::done) return;
    char detail[kFindingDetailSize];
    static const char digits[] = "0123456789ABCDEF";
    char hex[33];
    for (int i = 0; i < 16; ++i) {
        hex[2 * i] = digits[program.digest[i] >> 4];
        hex[2 * i + 1] = digits[program.digest[i] & 15];
    }
    hex[32] = '\0';
    for (const Signature& s : p.signatures.items()) {
        if (s.kind != SignatureKind::process || !s.has_digest || std::memcmp(s.digest, program.digest, 16) != 0) {
            continue;
        }
        format_bounded(detail, sizeof detail, "%s %s", hex, p.process_check.program.c_str());
        report_finding(c, ScanStage::check_processes, s.id, shared::kFindingProgram, detail);
        spend(c, kFindingUnits);
    }
}

// The names, against the records that ask by name.
void match_names(ScanContext& c, uint32_t id, const ProcessEntry& entry) {
    ProtectionState& p = c.m.scans;
    char detail[kScanNameSize + 16];
    const char* program = file_name_of(entry.executable);
    for (const Signature& s : p.signatures.items()) {
        if (s.kind != SignatureKind::process || s.has_digest) continue;
        if (!equals_ignore_case(entry.name, s.name) && !(program[0] != '\0' && equals_ignore_case(program, s.name))) {
            continue;
        }
        format_bounded(detail, sizeof detail, "%u %s", unsigned(id), s.name);
        report_finding(c, ScanStage::check_processes, s.id, shared::kFindingProcess, detail);
        break;
    }
}

// Reads the next chunk of the program being digested; true once done.
bool digest_chunk(ScanContext& c) {
    ProtectionState& p = c.m.scans;
    ScanRun& run = c.run;
    const size_t got = std::fread(p.buffer.data(), 1, kScanChunk, run.file);
    digest_add(run.digest, p.buffer.data(), got);
    run.offset += got;
    spend(c, int64_t(got) + 1);
    const bool grown = run.offset > kMaxDigestFileBytes;
    if (got == kScanChunk && !grown) return false;
    const bool failed = std::ferror(run.file) != 0;
    std::fclose(run.file);
    run.file = nullptr;
    digest_end(run.digest);
    ProgramDigest program;
    program.identity = p.process_check.identity;
    std::memcpy(program.digest, run.digest.digest, sizeof program.digest);
    program.progress = failed ? DigestProgress::unreadable : grown ? DigestProgress::too_large : DigestProgress::done;
    keep_digest(p, program);
    match_program(c, program);
    return true;
}

// Starts on the program of the process being checked: a digest kept from
// an earlier scan is matched at once, else the file is left open to read.
void start_digest(ScanContext& c, uint32_t id) {
    ProtectionState& p = c.m.scans;
    ScanRun& run = c.run;
    ProgramIdentity identity;
    std::FILE* file = c.m.platform.open_process_program(id, identity);
    spend(c, kFileOpenUnits);
    if (file == nullptr) return;
    p.process_check.identity = identity;
    if (const ProgramDigest* kept = kept_digest(p, identity)) {
        std::fclose(file);
        match_program(c, *kept);
        return;
    }
    if (identity.size > kMaxDigestFileBytes) {
        std::fclose(file);
        ProgramDigest program;
        program.identity = identity;
        program.progress = DigestProgress::too_large;
        keep_digest(p, program);
        return;
    }
    run.file = file;
    run.offset = 0;
    digest_begin(run.digest, 0);
}

}  // namespace

bool list_processes(ScanContext& c) {
    ProtectionState& p = c.m.scans;
    p.processes.clear();
    p.process_check = ProcessCheck{};
    // Holders of the game's memory need no record; a look outside the
    // process needs KX_SYSTEM.
    if (c.m.settings.system_reader != 0) c.m.platform.user_processes(p.processes);
    spend(c, kListingUnits);
    return true;
}

bool check_processes(ScanContext& c) {
    ProtectionState& p = c.m.scans;
    ScanRun& run = c.run;
    ProcessCheck& check = p.process_check;
    if (p.buffer.size() < kScanChunk + shared::kMaxPatternBytes) p.buffer.resize(kScanChunk + shared::kMaxPatternBytes);
    ProcessEntry entry;
    while (run.item < p.processes.size()) {
        if (slice_spent(c)) return false;
        const uint32_t id = p.processes[run.item];
        if (!check.started) {
            spend(c, kProcessUnits);
            if (!c.m.platform.process_entry(id, entry)) {
                run.item += 1;
                continue;
            }
            run.items += 1;
            check = ProcessCheck{};
            check.started = true;
            const char* program = file_name_of(entry.executable);
            check.program = program[0] != '\0' ? program : "-";
            check.digest_wanted = digest_records(p);
            match_names(c, id, entry);
            continue;
        }
        if (check.next_descriptor >= 0) {
            // run.bytes: the descriptors this scan read, bounded.
            const size_t left_in_scan = size_t(shared::kMaxDescriptorsPerScan) - std::min<size_t>(
                                            run.bytes, size_t(shared::kMaxDescriptorsPerScan));
            const size_t left_here = size_t(shared::kMaxDescriptorsPerProcess) - check.descriptors;
            const size_t limit = std::min({kDescriptorsPerCall, left_in_scan, left_here});
            if (limit == 0) {
                check.next_descriptor = -1;
                continue;
            }
            size_t read = 0;
            const HolderCheck held = c.m.platform.holds_memory_file(id, check.next_descriptor, limit, read);
            run.bytes += read;
            check.descriptors += read;
            spend(c, int64_t(read + 1) * kDescriptorUnits);
            if (held == HolderCheck::yes) {
                report_finding(c, ScanStage::check_processes, 0, shared::kFindingHolder, check.program.c_str());
                spend(c, kFindingUnits);
            }
            if (held != HolderCheck::no) check.next_descriptor = -1;
            continue;
        }
        if (run.file != nullptr) {
            if (!digest_chunk(c)) continue;
        } else if (check.digest_wanted) {
            check.digest_wanted = false;
            start_digest(c, id);
            if (run.file != nullptr) continue;
        }
        check.started = false;
        run.item += 1;
    }
    return true;
}

}  // namespace kx
