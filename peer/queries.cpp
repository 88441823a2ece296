#include "kxpeer/queries.h"

#include <cstdio>

#include "kestrix/shared_values.h"
#include "kxpeer/messages.h"

namespace kx::peer {

namespace {

std::string word(const std::string& text) {
    return text.find_first_of(" \t\r\n") == std::string::npos && !text.empty() ? text : "\"" + text + "\"";
}

std::string real(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

const char* relation_word(CvarRelation relation) {
    switch (relation) {
        case CvarRelation::inside: return shared::kRelationInside;
        case CvarRelation::outside: return shared::kRelationOutside;
        case CvarRelation::include: return shared::kRelationInclude;
        case CvarRelation::exclude: return shared::kRelationExclude;
    }
    return "";
}

Bytes query(char selector, const std::string& argument = {}) {
    return server_query(std::string(1, selector) + argument);
}

}  // namespace

bool cvar_relation_from_word(const std::string& word, CvarRelation& relation) {
    for (CvarRelation r : {CvarRelation::inside, CvarRelation::outside, CvarRelation::include, CvarRelation::exclude}) {
        if (word == relation_word(r)) {
            relation = r;
            return true;
        }
    }
    return false;
}

std::string cvar_range_line(int number, const std::string& name, CvarRelation relation, double low, double high) {
    return std::to_string(number) + " " + word(name) + " " + relation_word(relation) + " " + real(low) + " " + real(high);
}

std::string cvar_text_line(int number, const std::string& name, CvarRelation relation, const std::string& text) {
    return std::to_string(number) + " " + word(name) + " " + relation_word(relation) + " " + word(text);
}

std::string cvar_count_line(int count) { return std::to_string(count); }

Bytes cvar_check_message(const std::vector<std::string>& lines, size_t from, size_t* lines_sent) {
    // Kind byte and NUL around the text.
    const size_t room = size_t(shared::kMaxMessageLength) - 2;
    std::string text;
    size_t i = from;
    for (; i < lines.size(); ++i) {
        // One byte stays free for the start of a line that does not fit.
        const size_t keep = i + 1 < lines.size() ? 1 : 0;
        if (text.size() + lines[i].size() + 1 + keep > room) break;
        text += lines[i] + "\n";
    }
    if (lines_sent != nullptr) *lines_sent = i - from;
    if (i < lines.size()) {
        // The start of the next line, without its break, keeps the list open.
        const std::string next = lines[i].empty() ? "-" : lines[i];
        text += next.substr(0, room - text.size());
    }
    return cvar_check_list(text);
}

Bytes cvar_value_query(const std::string& name) { return query(shared::kQueryCvarValue, name); }
Bytes cvar_report_query(const std::string& name) { return query(shared::kQueryCvarReports, name); }
Bytes binding_search_query(const std::string& text) { return query(shared::kQueryBindings, text); }
Bytes cvar_search_query(const std::string& text) { return query(shared::kQueryCvarSearch, text); }
Bytes user_cvars_query() { return query(shared::kQueryUserCvars); }
Bytes changed_cvars_query() { return query(shared::kQueryChangedCvars); }
Bytes registered_names_query() { return query(shared::kQueryRegisteredNames); }

Bytes number_exchange_query(uint32_t first, uint32_t second, const std::string& text) {
    return query(shared::kQueryNumberExchange, std::to_string(first) + " " + std::to_string(second) + " " + text);
}

uint32_t number_exchange_answer(uint32_t first, uint32_t second) {
    const uint32_t value = first ^ second;
    return value < shared::kNumberAnswerFloor ? value + shared::kNumberAnswerFloor : value;
}

Bytes file_piece_query(const std::string& path, long offset, long length) {
    return query(shared::kQueryFilePiece, word(path) + " " + std::to_string(offset) + " " + std::to_string(length));
}

Bytes random_status_query() { return query(shared::kQueryRandomStatus); }
Bytes host_file_query(const std::string& name) { return query(shared::kQueryHostFile, name); }
Bytes last_check_status_query() { return query(shared::kQueryLastCheckStatus); }

}  // namespace kx::peer
