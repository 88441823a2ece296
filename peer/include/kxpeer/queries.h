// What the game server sends to ask the client: the cvar check list ('K')
// and the queries ('B' and a selector), built so that a server never writes
// these texts by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kxpeer/wire.h"

namespace kx::peer {

// ---- Cvar check list --------------------------------------------------------

enum class CvarRelation { inside, outside, include, exclude };

// The relation named by its word in a check line, "in", "out", "include"
// or "exclude", as a server's rules file names it too ("com_maxfps in 30
// 125"); false for any other word.
bool cvar_relation_from_word(const std::string& word, CvarRelation& relation);

// One check line without its line break: number, name, relation and the two
// bounds (inside / outside; either order) or the text (include / exclude).
// A name with a blank is put in double quotes.
std::string cvar_range_line(int number, const std::string& name, CvarRelation relation, double low, double high);
std::string cvar_text_line(int number, const std::string& name, CvarRelation relation, const std::string& text);
// The line that ends the list: the number of checks.
std::string cvar_count_line(int count);

// A 'K' message with lines from index from on, as many as fit, each ending
// in a line break. When not all of them fit, the message ends in the start
// of the next line without its break: the client ignores it and asks for
// the list again, naming how many lines it has. A list should end with its
// count line. lines_sent, when given, receives how many whole lines went in.
Bytes cvar_check_message(const std::vector<std::string>& lines, size_t from, size_t* lines_sent = nullptr);

// ---- Queries ----------------------------------------------------------------

// 'A': a cvar's value (answer 'M'); 'B': the same, and from now on every
// violation of a check is reported (answer 'L').
Bytes cvar_value_query(const std::string& name);
Bytes cvar_report_query(const std::string& name);
// 'E': key bindings whose command holds text (answer: binding list 'A').
Bytes binding_search_query(const std::string& text);
// 'F', 'G', 'H': names of matching, player-made and changed cvars (answer 'Q').
Bytes cvar_search_query(const std::string& text);
Bytes user_cvars_query();
Bytes changed_cvars_query();
// 'I': the registered names (answer 'R').
Bytes registered_names_query();
// 'L': the number exchange (answer "BK"); the client answers
// number_exchange_answer(first, second).
Bytes number_exchange_query(uint32_t first, uint32_t second, const std::string& text);
uint32_t number_exchange_answer(uint32_t first, uint32_t second);
// 'N': size and MD5 of a piece of a file below the client's game folder
// (answer "BN").
Bytes file_piece_query(const std::string& path, long offset, long length);
// 'Q': a random status (a status reply from 130600 to 130699).
Bytes random_status_query();
// 'U': the host's file entry of that name (answer "BU").
Bytes host_file_query(const std::string& name);
// 'W': the client's last check status (answer "BW" and four bytes).
Bytes last_check_status_query();

}  // namespace kx::peer
