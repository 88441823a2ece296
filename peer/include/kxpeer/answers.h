// The client's answers to the game server's queries and cvar checks, and
// the registered names, taken apart as the server reads them. Each reader
// gives nothing for a message that is not of its kind or is malformed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kxpeer/wire.h"

namespace kx::peer {

// 'M' (asked with 'A') or 'L' (asked with 'B', or a violation report).
struct CvarReport {
    bool violation_report = false;  // 'L'
    std::string name;
    std::string value;
};
std::optional<CvarReport> parse_cvar_report(const Bytes& message);

// 'A': the bindings found, and the count the client gives (which includes
// the ones that did not fit). The relayed console line starts with the same
// byte: read this only as the answer to a binding search.
struct BindingList {
    std::vector<std::pair<std::string, std::string>> bindings;  // key, command
    int count = 0;
};
std::optional<BindingList> parse_binding_list(const Bytes& message);

// 'Q': names, and the count with what was counted.
enum class NameListKind { cvar_matches, user_cvars, changed_cvars };
struct NameList {
    NameListKind kind = NameListKind::cvar_matches;
    std::vector<std::string> names;
    int count = 0;
};
std::optional<NameList> parse_name_list(const Bytes& message);

// "BN": the facts of a file piece.
struct FilePieceAnswer {
    bool found = false;
    std::string path;            // not found: the path as asked
    long size = 0;
    long offset = 0;             // rounded down to 16
    bool short_read = false;
    int bytes_read = 0;          // only for a non-empty file
    std::string digest;          // MD5 of the bytes read, when there were any
};
std::optional<FilePieceAnswer> parse_file_piece_answer(const Bytes& message);
// The answer a client gives for a piece of a file whose content the server
// holds (its own copy of a game file): compare it with what came back. The
// digest covers whole 16-byte units (shared::piece_digest_span).
FilePieceAnswer expected_file_piece(const Bytes& file, long offset, long length);

// "BU": a host file entry.
struct HostFileAnswer {
    bool found = false;
    std::string name;
    std::string digest;
    long number = 0;
};
std::optional<HostFileAnswer> parse_host_file_answer(const Bytes& message);

// "BK": the number exchange.
std::optional<uint32_t> parse_number_answer(const Bytes& message);
// "BW" and four bytes: the last check status.
std::optional<int32_t> parse_last_check_status(const Bytes& message);
// A status reply from 130600 to 130699.
std::optional<int> parse_random_status(const Bytes& message);
// "BC" and a number: the client asks for the cvar check list, naming how
// many lines it has received.
std::optional<int> parse_cvar_list_request(const Bytes& message);

// 'R': the registered names, each password as its seeded digest.
struct RegisteredNameEntry {
    std::string match;
    std::string digest;
    int kind = 0;  // 1 full, 2 partial
};
std::optional<std::vector<RegisteredNameEntry>> parse_registered_names(const Bytes& message);
// The digest the client sends for a password, for the server to compare.
std::string registered_name_digest(const std::string& password);

}  // namespace kx::peer
