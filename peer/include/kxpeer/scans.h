// The protection scans as a game server drives them: the signature records
// ('S') that say what to look for, the scan requests ('B' and a selector)
// and readers for every answer: results (66, the selector, its text) and
// findings (86, the selector, what was found). The selectors and formats
// are in kestrix/shared_values.h; docs/protocol.md's table says what each scans.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kxpeer/update.h"
#include "kxpeer/wire.h"

namespace kx::peer {

// ---- Signatures ('S') ---------------------------------------------------------

struct ScanSignature {
    enum class Kind { digest, name, pattern, process };
    Kind kind = Kind::digest;
    int id = 0;                // 1 and up; a record replaces the one of its id
    std::string digest_hex;    // digest: MD5 of the module's file; process: of its program, when given
    std::string name;          // name: the module's file name; process: the process name; pattern: the module searched (empty = all)
    Bytes pattern;             // pattern: bytes and mask of the same length
    Bytes mask;
};

ScanSignature digest_signature(int id, const std::string& digest_hex);
// The digest of a file's content.
ScanSignature digest_signature_of(int id, const Bytes& file);
ScanSignature name_signature(int id, const std::string& name);
// A process the process scan (21) looks for, by its name or its program's
// file name. The client takes at most shared::kMaxProcessNamesPerServer
// distinct names from one server while it is connected.
ScanSignature process_signature(int id, const std::string& name);
// A program the process scan (21) looks for by the MD5 of its file, so a
// renamed copy is found too; name is only the label (the bound above counts
// digests, not labels). A client older than this form reads the record as a
// name that matches nothing.
ScanSignature program_signature(int id, const std::string& name, const std::string& digest_hex);
ScanSignature program_signature_of(int id, const std::string& name, const Bytes& program);
ScanSignature pattern_signature(int id, const Bytes& pattern, const Bytes& mask, const std::string& module = {});
// A pattern written as hex bytes with "??" for any byte, blanks allowed
// ("4B 58 ?? 43"); nothing for other text.
std::optional<ScanSignature> pattern_signature_from_text(int id, const std::string& text,
                                                         const std::string& module = {});

// One record line, without its line break, in the form the client's
// summary digests (upper-case hex).
std::string signature_line(const ScanSignature& signature);
// 'S' messages holding every record, each message as full as it may be;
// with clear_first the first message begins with the record that empties
// the client's list.
std::vector<Bytes> signature_messages(const std::vector<ScanSignature>& signatures, bool clear_first);
// What the client's summary ('Z') reports for a list built from these
// records in this order (a later record of an id replaces an earlier one).
std::string signature_list_digest(const std::vector<ScanSignature>& signatures);
// (md5_hex of kxpeer/update.h gives a file's digest as the client writes it.)

// ---- Requests ('B' and a selector) -------------------------------------------

Bytes module_scan_query();                       // 7
Bytes module_list_query(int from = 0);           // 9: outside modules from index from on
Bytes memory_scan_query();                       // 16
Bytes tracer_query();                            // 17
Bytes preload_query();                           // 18
Bytes code_diff_query();                         // 19
Bytes writable_code_query();                     // 20
Bytes process_scan_query();                      // 21
Bytes driver_query();                            // 22
// 23: for each function named (C identifiers, at most
// shared::kMaxInterposedNames), the module the game's calls reach when it is
// not the function's usual provider.
Bytes interposed_query(const std::vector<std::string>& functions);
Bytes full_scan_query();                         // '+'
Bytes module_facts_query(const std::string& file_name);          // 'Y'
Bytes signature_summary_query();                 // 'Z'
// 'm': the MD5 of length bytes (16 to 65536) at offset from the named
// module's lowest address (its file name, ignoring case), or without a name
// from the host's base address (the game's program). The client digests
// only a module's code and refuses any other range.
Bytes memory_digest_query(uint64_t offset, int length, const std::string& module = {});
// 'P' and 'X' carry the server's own key text (up to
// shared::kMaxFingerprintKey characters, no blanks at either end): the
// client keys the values with it and with the address it joined the server
// at, so a server that always sends the same key gets the same values, and
// no two servers get values they could match.
Bytes drive_fingerprint_query(const std::string& server_key = {});  // 'P'
Bytes drive_digest_query(const std::string& server_key = {});       // 'X'
Bytes folder_query(const std::string& folder);   // '|': below the client's game folder

// ---- Answers -------------------------------------------------------------------

// 86: something a scan found. selector is the request's, or for what the
// client's own schedule found, the selector of that kind of scan.
struct ScanFinding {
    char selector = 0;
    int signature_id = 0;  // 0 for the checks that need no signature (tracer, code)
    std::string kind;      // shared::kFinding*
    std::string detail;
};
std::optional<ScanFinding> parse_scan_finding(const Bytes& message);

// A pattern finding's detail: where in which module's code.
struct PatternFinding {
    uint64_t offset = 0;      // from the module's lowest address
    std::string module;       // its path
};
std::optional<PatternFinding> parse_pattern_finding(const ScanFinding& finding);

// A program finding's detail (21, a process record with a digest): the MD5
// and the program's file name (never a folder or a process id). A holder
// finding's detail is the program's file name alone.
struct ProgramFinding {
    std::string digest;
    std::string program;
};
std::optional<ProgramFinding> parse_program_finding(const ScanFinding& finding);

// A module whose loaded code differs from its file (kind code, selector 19
// or the request's): where the first difference lies and how many bytes
// differ. The client tells each server each module once.
struct CodeDifference {
    uint64_t offset = 0;      // from the module's lowest address
    uint64_t bytes = 0;       // bytes that differ
    std::string module;       // its path
};
std::optional<CodeDifference> parse_code_finding(const ScanFinding& finding);

// The answer to 'S'.
struct SignatureAnswer {
    int held = 0;
    int refused = 0;
    std::vector<std::pair<int, std::string>> reasons;  // line number, why
};
std::optional<SignatureAnswer> parse_signature_answer(const Bytes& message);

// Any result: 66, a scan selector and its text; busy when the client had
// too many scans waiting.
struct ScanResult {
    char selector = 0;
    std::string text;
    bool busy = false;
};
std::optional<ScanResult> parse_scan_result(const Bytes& message);

// The results by selector; each reader takes only its own selector's
// answer and gives nothing for a busy one.
struct ModuleScanResult {
    int modules = 0;
    int findings = 0;
};
std::optional<ModuleScanResult> parse_module_scan_result(const Bytes& message);

struct ModuleEntry {
    uint64_t size = 0;
    std::string digest;       // "-" when the file could not be read
    std::string path;
    bool listed_by_loader = true;
    bool own_agent = false;   // the client module's own agent; path empty
};
struct ModuleList {
    int outside = 0;          // modules outside the game's and the system's folders
    int from = 0;
    std::vector<ModuleEntry> modules;  // from index from on, as many as fitted
};
std::optional<ModuleList> parse_module_list(const Bytes& message);

struct ModuleFacts {
    bool found = false;
    ModuleEntry module;
    std::string name;         // not found: the name asked for
};
std::optional<ModuleFacts> parse_module_facts(const Bytes& message);

struct MemoryScanResult {
    int regions = 0;
    uint64_t bytes = 0;
    int findings = 0;
};
std::optional<MemoryScanResult> parse_memory_scan_result(const Bytes& message);

// 17: state 1 attached now, 2 attached earlier (seen by the client's
// once-a-second watch) and gone, 0 never seen, -1 the system does not tell;
// then whether another process could have attached: the dumpable flag
// (0, 1, 2) and the ptrace restriction (0 any process of the user, 1 the
// game's ancestors only, 2 the administrator only, 3 none), -1 unknown.
struct TracerResult {
    int state = 0;
    int dumpable = -1;
    int ptrace_restriction = -1;
};
std::optional<TracerResult> parse_tracer_result(const Bytes& message);

// 20: the executable regions that no file in a folder holds, by kind
// ("anonymous", "memfd", "deleted", or "agent" for the module's own) and
// size; information, never a finding.
struct UnbackedRegion {
    std::string kind;
    uint64_t size = 0;
    bool writable = false;  // writable and executable at once
};
struct UnbackedCode {
    int regions = 0;
    int writable = 0;
    std::vector<UnbackedRegion> listed;  // as many as fitted
};
std::optional<UnbackedCode> parse_writable_code_result(const Bytes& message);

// 18: the modules the loader preloaded, each with its file's size, MD5 and
// file name (no folder); information, never a finding.
struct PreloadList {
    int preloaded = 0;
    std::vector<ModuleEntry> modules;  // as many as fitted, in the loader's order
};
std::optional<PreloadList> parse_preload_result(const Bytes& message);

// 19: the modules whose code was compared with their files, those that
// differ and those that could not be compared (why: "textrel", the loader
// writes into its code; "unreadable", "large", "relocations", "malformed",
// "memory", "writable": code mapped writable, which is never read).
struct CodeNotCompared {
    std::string reason;
    std::string module;
};
struct CodeDiffResult {
    int modules = 0;          // compared or told as not compared
    int differing = 0;
    int skipped = 0;
    std::vector<CodeDifference> listed;       // as many as fitted
    std::vector<CodeNotCompared> not_compared;  // as many as fitted, after them
};
std::optional<CodeDiffResult> parse_code_diff_result(const Bytes& message);

struct ProcessScanResult {
    bool off = false;         // KX_SYSTEM 0 on the client
    int processes = 0;
    int matches = 0;
};
std::optional<ProcessScanResult> parse_process_scan_result(const Bytes& message);

// 23: of the functions named, those the game's calls reach in a module that
// is not their usual provider (a preload, or a module outside the system's
// library folders, ahead of the library that defines them; on Windows an
// import or first-instruction hook); information, never a finding.
struct InterposedFunction {
    std::string function;
    uint64_t size = 0;        // the reached module's file, as 18 gives it
    std::string digest;       // "-" when its file cannot be read
    std::string module;       // its file name
    std::string provider;     // the usual provider's file name
};
struct InterposedFunctions {
    bool refused = false;     // the argument was not a list of function names
    bool unknown = false;     // the client's system cannot tell
    int named = 0;
    int interposed = 0;
    std::vector<InterposedFunction> listed;  // as many as fitted, in the request's order
};
std::optional<InterposedFunctions> parse_interposed_result(const Bytes& message);

// 22: whether a protection driver runs (never, on these systems).
std::optional<bool> parse_driver_result(const Bytes& message);

struct FullScanResult {
    int modules = 0;
    int regions = 0;
    uint64_t bytes = 0;
    int findings = 0;
};
std::optional<FullScanResult> parse_full_scan_result(const Bytes& message);

struct SignatureSummary {
    int count = 0;
    int digests = 0;
    int names = 0;
    int patterns = 0;
    std::string digest;
};
std::optional<SignatureSummary> parse_signature_summary(const Bytes& message);

struct MemoryDigest {
    uint64_t offset = 0;
    int64_t length = 0;
    bool digested = false;    // false: refused (not one module's code, or under 16 bytes)
    std::string digest;
    std::string module;       // as the request named it; empty for the host's base
};
std::optional<MemoryDigest> parse_memory_digest(const Bytes& message);

// 'P' (one keyed value a drive) and 'X' (one keyed value of all); off under
// KX_SYSTEM 0.
struct DriveFingerprint {
    bool off = false;
    bool digest = false;      // the answer to 'X'
    std::string text;
    // 'P': each drive's file-system kind or letter, and its value (32 hex digits).
    std::vector<std::pair<std::string, std::string>> drives;
};
std::optional<DriveFingerprint> parse_drive_fingerprint(const Bytes& message);

struct FolderListing {
    std::vector<std::string> names;
    bool more = false;        // entries left out: the folder holds more
};
std::optional<FolderListing> parse_folder_listing(const Bytes& message);

}  // namespace kx::peer
