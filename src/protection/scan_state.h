// The state of the protection scans: the signatures held, the module table
// with its file digests, the scans waiting and the two being worked on (one
// the server asked for, one the schedule started), and what this server has
// already been told.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "protection/code_compare.h"
#include "protection/signatures.h"
#include "util/digest.h"

namespace kx {

inline constexpr int kScanArgumentSize = 1024;  // 23 names a few dozen functions
inline constexpr int kMaxWaitingScans = 8;
inline constexpr int kReportedFindings = 64;  // findings a server is not told twice
inline constexpr int kStartupFindings = 8;
inline constexpr int kFindingDetailSize = 600;

// A module file larger than this is not digested: a game's own libraries
// stay well below it, and a large file mapped executable (a game's data
// pack, say) would otherwise cost minutes of slices.
inline constexpr uint64_t kMaxDigestFileBytes = uint64_t(256) << 20;

// too_large: a file above kMaxDigestFileBytes, its size known, no digest.
enum class DigestProgress : uint8_t { pending, done, unreadable, too_large };

// One loaded module and the digest of its file.
struct ModuleRecord {
    LoadedModule module;
    uint64_t file_size = 0;
    uint8_t digest[16] = {};
    DigestProgress progress = DigestProgress::pending;
};

struct ScanJob {
    char selector = 0;
    bool requested = false;  // false: started by the schedule, answers nothing
    char argument[kScanArgumentSize] = {};
    bool argument_cut = false;  // longer than argument holds
};

// The stages a scan goes through, in order; a job's plan is a list of them.
enum class ScanStage : uint8_t {
    list_modules,    // the module table, keeping digests already known
    hash_modules,    // digests of the files the job needs, sliced
    match_modules,   // digest and name signatures
    list_regions,    // the memory regions
    search_memory,   // byte patterns in executable memory, sliced
    tracer,
    preload,
    unbacked_code,   // executable memory no file in a folder holds
    compare_code,    // the modules' code against their files, sliced
    list_processes,
    check_processes, // sliced
    list_folder,
    check_folder,    // sliced
    interposed,      // the named functions' definitions, sliced by name
    finish,          // the result
};

struct ScanRun {
    bool active = false;
    bool startup = false;    // start-up's scan: findings are kept, not sent
    ScanJob job;
    const ScanStage* plan = nullptr;
    int stage = 0;
    size_t item = 0;         // module, region, process or folder entry
    uint64_t offset = 0;     // within the item
    size_t pattern = 0;      // the memory search: the signature searched in the chunk at offset
    size_t position = 0;     // and the chunk's next position for it
    std::FILE* file = nullptr;  // the module file being digested
    DigestState digest;         // its digest so far
    // Counters for the result.
    int modules = 0;
    int regions = 0;
    uint64_t bytes = 0;
    int items = 0;
    int findings = 0;
    int findings_sent = 0;
    // The tracer check's answer, apart: '+' runs it after counting modules.
    int tracer_state = 0;
    int tracer_dumpable = 0;
    int tracer_restriction = 0;
    std::string listing;     // lines of the result, while the scan runs
    // The code comparison: the module at item, and the tables it started on.
    CodeComparison code;
    bool code_prepared = false;
    uint32_t code_tables = 0;
    int code_modules = 0;
    int code_differing = 0;
    int code_skipped = 0;
    std::string skipped_listing;
};

// The digest of one program file of the user's processes, kept across
// scans while its identity stays.
struct ProgramDigest {
    ProgramIdentity identity;
    uint8_t digest[16] = {};
    DigestProgress progress = DigestProgress::pending;
};
inline constexpr size_t kKeptProgramDigests = 256;

// The process the process scan is on, between slices.
struct ProcessCheck {
    bool started = false;
    int next_descriptor = 0;   // -1 once its descriptors are read
    size_t descriptors = 0;    // read of this process
    bool digest_wanted = false;
    std::string program;       // its program's file name, "-" when hidden
    ProgramIdentity identity;
};

// One function of 23 found reached elsewhere.
struct InterposedFunction {
    std::string function;
    std::string module;    // path of the module reached
    std::string provider;  // path of the usual provider
};

struct StartupFinding {
    char selector = 0;
    char kind[16] = {};
    char detail[128] = {};
};

struct ProtectionState {
    SignatureList signatures;

    std::vector<ModuleRecord> modules;
    std::vector<ModuleRecord> fresh_modules;  // the next table, while it is made
    std::vector<uint32_t> module_order;       // indices of modules by base
    std::vector<LoadedModule> loaded;
    std::vector<MemoryRegion> regions;
    // The run whose listing fills loaded or regions, a part a slice; the
    // other run starts its own afresh.
    const void* module_lister = nullptr;
    const void* region_lister = nullptr;
    std::vector<uint32_t> processes;
    ProcessCheck process_check;
    std::vector<ProgramDigest> program_digests;  // the oldest first
    std::vector<InterposedFunction> interposed;
    std::vector<FolderEntry> folder;
    bool folder_more = false;
    int folder_listed = 0;
    std::vector<uint8_t> buffer;  // file and memory slices, allocated once
    std::vector<uint8_t> code_buffer;  // memory to compare with the file's bytes in buffer
    // Moves each time the module table or the region list is made anew, so
    // that a run working through the old one starts again.
    uint32_t tables_generation = 0;
    std::vector<std::string> system_folders;
    bool system_folders_known = false;
    // The secret that keys each server's drive fingerprint (kxfp.key).
    uint8_t fingerprint_secret[32] = {};
    bool fingerprint_secret_known = false;

    ScanJob waiting[kMaxWaitingScans];
    int waiting_count = 0;
    ScanRun requested;
    ScanRun scheduled;

    // The schedule: quick checks on their 8-second timer
    // (ProtectionInbox::scan_tick), modules and memory (the memory-range
    // scan) every 45 seconds.
    bool modules_ever = false;
    uint32_t modules_tick = 0;
    bool memory_ever = false;
    uint32_t memory_tick = 0;
    bool quick_due = false;
    bool modules_due = false;
    bool memory_due = false;
    // The pattern search's work in the current minute (units of
    // find_pattern), whatever asked for it.
    uint32_t pattern_minute_tick = 0;
    bool pattern_minute_started = false;
    int64_t pattern_work_left = 0;

    // The tracer, read once a second in the work pass: an attach once seen
    // is remembered, since a tracer that injects and leaves takes well
    // under a second.
    uint32_t tracer_tick = 0;
    bool tracer_watched = false;
    bool tracer_seen = false;
    TracerState tracer_remembered;

    uint64_t reported[kReportedFindings] = {};
    int reported_next = 0;
    StartupFinding startup[kStartupFindings];
    int startup_count = 0;
    bool startup_reported = false;
};

}  // namespace kx
