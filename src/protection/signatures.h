// The scan signatures that the game server sends in 'S' messages: what the
// scans look for. Parsed here once, kept as plain records.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/shared_values.h"

namespace kx {

enum class SignatureKind : uint8_t { digest, name, pattern, process };

struct Signature {
    int32_t id = 0;
    SignatureKind kind = SignatureKind::digest;
    uint8_t digest[16] = {};
    // name: the file name; process: the process name; pattern: the module
    // to search in (empty = all).
    char name[shared::kMaxSignatureName + 1] = {};
    uint8_t pattern[shared::kMaxPatternBytes] = {};
    uint8_t mask[shared::kMaxPatternBytes] = {};
    int32_t length = 0;  // pattern bytes
    bool has_digest = false;  // process: matched by its program's digest, name the label
};

// What one 'S' message did.
struct SignatureUpdate {
    int held = 0;       // signatures held afterwards
    int refused = 0;    // records refused
    char reasons[512] = {};  // " <line>:<reason>" for each, cut to fit
};

class SignatureList {
public:
    SignatureList() { items_.reserve(shared::kMaxSignatures); }

    // Reads the records of one message (text of length bytes; need not end
    // in NUL). Malformed records and records past the cap are refused and
    // named in the result; the rest take effect.
    SignatureUpdate apply(const char* text, int length);
    // Another game server (its address and port; "" for none): nothing
    // held. The process names each server named stay counted for the
    // module's run, so leaving and joining again gives a server no new ones.
    void forget_server(const char* server);

    const std::vector<Signature>& items() const { return items_; }
    int count(SignatureKind kind) const;
    // 32 upper-case digits: MD5 of the canonical lines by increasing id.
    void summary_digest(char out[33]) const;
    // The longest pattern, 0 when none.
    int longest_pattern() const;

private:
    // True when the server may ask this process record's question (its
    // name, or its program's digest): one it asked before, or a new one
    // within shared::kMaxProcessNamesPerServer.
    bool take_process_name(const Signature& record);

    std::vector<Signature> items_;  // sorted by id
    // The distinct process names the current server has named, in lower
    // case; "clear" keeps them. The earlier servers' names, the oldest first
    // (at most kRememberedServers), and how many names all servers named in
    // this run, which shared::kMaxProcessNamesPerRun bounds.
    std::string server_;
    std::vector<std::string> process_names_;
    std::vector<std::pair<std::string, std::vector<std::string>>> earlier_;
    int names_this_run_ = 0;
    static constexpr size_t kRememberedServers = 64;
};

}  // namespace kx
