// The answers to the server's queries, one per selector (the selectors are
// in shared_values.h; queries.cpp hands each to its answer here), one group
// per query_*.cpp file. Each takes the argument (the query text after the
// selector, NUL-terminated).
#pragma once

#include <cstdint>

#include "host/module.h"

namespace kx {

// Room for the search answers' entries; the count line always fits behind.
inline constexpr int kSearchAnswerSize = 1025;
inline constexpr int kBindingListLimit = 1024;   // entries while the answer stays below
inline constexpr int kNameListLimit = 990;
inline constexpr int kQueryNameLength = 255;     // cvar and file names as asked
inline constexpr int kFileAnswerSize = 512;
inline constexpr int kMaxHostWalkSteps = 65536;  // a host walk that never ends must not hang the game

// ---- query_cvar_report.cpp
// 'A' and 'B' (and violations once reports are on): kind 'M' or 'L'. A
// protected name gets no answer; 'L' turns the violation reports on.
void report_cvar(Module& m, HostInterface* host, const char* name, uint8_t kind);


// ---- query_searches.cpp
// 'E': the key bindings whose command holds the text.
void answer_binding_search(Module& m, HostInterface* host, const char* text);
// 'F', 'G', 'H': names of matching, user-made and changed cvars.
void answer_cvar_search(Module& m, HostInterface* host, const char* text);
void answer_user_cvars(Module& m, HostInterface* host);
void answer_changed_cvars(Module& m, HostInterface* host);

// ---- query_numbers.cpp
// 'L': "BK" and a number made of the first two words.
void answer_number_exchange(Module& m, HostInterface* host, char* argument);
// 'Q': a status reply with a random number.
void answer_random_status(Module& m, HostInterface* host);
// 'W': the last check status as four bytes.
void answer_last_check_status(Module& m, HostInterface* host);

// ---- query_file_piece.cpp
// 'N': size, and digest of a piece of a file inside the game's folder.
void answer_file_piece(Module& m, HostInterface* host, char* argument);
// The file a server path names: the game folder, a backslash and the path
// with every "..", "::", root and drive taken out of it; the platform tells
// whether the folder already ends in its separator. Returns false when the
// result does not fit or there is no folder.
bool server_file_path(Platform& platform, const char* game_folder, const char* requested, char* out, size_t size);
// Whether a server may reach any file: false without a game folder, and the
// first time the console says why.
bool game_files_reachable(Module& m);

// ---- query_host_file.cpp
// 'U': the host's file entry of that name.
void answer_host_file(Module& m, HostInterface* host, const char* name);

}  // namespace kx
