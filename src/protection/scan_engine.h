// Inside the protection scans: the slice budget, the stages, and how
// findings and results leave; each group says which file holds it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/module.h"
#include "protection/scan_state.h"

namespace kx {

// One slice of work on one scan.
struct ScanContext {
    Module& m;
    HostInterface* host;
    ScanRun& run;
    int64_t units;        // bytes of work left in the slice
    uint64_t deadline;    // microseconds() by which the slice ends
};

inline constexpr int64_t kListingUnits = 64 * 1024;   // a system list read whole
inline constexpr int64_t kListingPartUnits = 4 * 1024;  // a part of the module or region list (its time is bounded)
inline constexpr int64_t kModuleEntryUnits = 64;        // one module of the table
inline constexpr int64_t kSignatureMatchUnits = 16;     // one module against one signature
inline constexpr int64_t kFindingUnits = 4 * 1024;      // a finding's text, its check and its message
inline constexpr int64_t kProcessUnits = 16 * 1024;   // one process's names
inline constexpr int64_t kFolderEntryUnits = 8 * 1024;
inline constexpr int64_t kFileOpenUnits = 4 * 1024;      // opening a module file and telling its size
inline constexpr size_t kScanChunk = 64 * 1024;       // bytes read or digested at once

// ---- scan_answers.cpp
bool slice_spent(ScanContext& c);
inline void spend(ScanContext& c, int64_t units) { c.units -= units; }

// The selector a finding of a stage carries when the schedule found it.
char stage_selector(ScanStage stage);

// A finding: a requested scan sends it (up to shared::kMaxFindingsSent per
// scan, all counted); the schedule sends what this server was not told.
// told_key: what decides that a finding was told already, when not all of
// the detail (a module's path, so each module is told once).
void report_finding(ScanContext& c, ScanStage stage, int32_t signature_id, const char* kind, const char* detail,
                    const char* told_key = nullptr);
// A result message for the selector, queued.
void send_scan_result(Module& m, HostInterface* host, char selector, const char* text);
bool link_keyed(const Module& m);
// True once the finding's key was already reported; remembers it.
bool already_reported(ProtectionState& p, char selector, int32_t id, const char* kind, const char* detail);

// The file name of a path: what follows its last separator.
const char* file_name_of(const char* path);
// The module record that holds address, or null.
const ModuleRecord* module_at(const ProtectionState& p, uintptr_t address);
// Closes what a run holds and marks it idle.
void end_run(ScanRun& run);

// Stages, each returning true when it is complete, and the results that
// the finish stage sends, by selector.

// ---- module_scan.cpp
// The size of an open file (0 when it cannot be told); the read position is
// left at the start.
uint64_t file_size_of(std::FILE* file);
// The MD5 of the module's file in hex, or "-" when it is not known.
void digest_text(const ModuleRecord& record, char out[33]);
bool list_modules(ScanContext& c);
bool hash_modules(ScanContext& c);
bool match_modules(ScanContext& c);
void finish_module_scan(ScanContext& c);       // 7, 9, 'Y'
// Whether the module scan of the run needs this module's file digest.
bool module_needs_digest(const ScanContext& c, const ModuleRecord& record);
// Whether a module lies outside the game's folder and the system's
// library folders.
bool module_outside(Module& m, const ModuleRecord& record);
// Path below folder, either separator, case ignored.
bool path_below(const char* path, const char* folder);

// ---- memory_scan.cpp
bool list_regions(ScanContext& c);
bool search_memory(ScanContext& c);
void finish_memory_digest(ScanContext& c);     // 'm'

// ---- injection_checks.cpp
bool check_tracer(ScanContext& c);
void finish_tracer_check(ScanContext& c);      // 17
// Remembers a tracer the platform reports attached now; true when it is
// one not seen before.
bool remember_tracer(ProtectionState& p, const TracerState& now);

// ---- unbacked_code.cpp
// The module record of the module's own agent, or null when none is loaded.
const ModuleRecord* agent_record(ScanContext& c);
bool list_unbacked_code(ScanContext& c);
void finish_unbacked_code(ScanContext& c);     // 20

// ---- code_diff.cpp
bool compare_code(ScanContext& c);
void finish_code_diff(ScanContext& c);         // 19

// ---- preload_list.cpp
bool check_preload(ScanContext& c);
void finish_preload_list(ScanContext& c);      // 18

// ---- interposed_functions.cpp
// The request's function names: C identifiers separated by blanks, one to
// shared::kMaxInterposedNames of them, none twice; false for anything else.
bool parse_function_names(const char* argument, std::vector<std::string>& names);
// Whether the calls reach a module that is not the usual provider (the rule
// is in the file).
bool interposed(Module& m, const FunctionLookup& lookup);
// The definer the rule takes for the function's usual provider; null for none.
const FunctionDefinition* usual_provider(Module& m, const FunctionLookup& lookup);
bool check_interposed(ScanContext& c);
bool interposer_needs_digest(const ProtectionState& p, const ModuleRecord& record);
void finish_interposed(ScanContext& c);        // 23

// ---- process_scan.cpp
bool list_processes(ScanContext& c);
bool check_processes(ScanContext& c);

// ---- folder_listing.cpp
bool list_folder(ScanContext& c);
bool check_folder(ScanContext& c);
void finish_folder_listing(ScanContext& c);    // '|'

// ---- drive_fingerprint.cpp
void finish_drive_fingerprint(ScanContext& c); // 'P', 'X'
}  // namespace kx
