/*
 * Turns rules text into Rule objects for judging and numbered check lines for the module, then
 * judges reported values. parse_rules builds both in a local Rules and moves it out only once the
 * whole text has read, so a failure leaves the caller's rules untouched. Rules::find looks a rule
 * up by name and broken_by applies it to a value.
 */
#include "rules.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace kx::server {

namespace {
// Rules past this many are refused: the module holds no more check lines.
constexpr size_t kMaxRules = 256;
constexpr size_t kMaxRuleText = 200;
}  // namespace

bool Rule::broken_by(const std::string& reported) const {
    std::string value = reported;
    // The opening quote must go first, as strtod would stop at it and give 0. The closing quote
    // just ends the number, so only the text relations strip it. Text that starts with no number
    // counts as 0.
    if (!value.empty() && value.front() == '"') value.erase(0, 1);
    constexpr double kTolerance = 0.000001;
    const double number = std::strtod(value.c_str(), nullptr);
    switch (relation) {
        case kx::peer::CvarRelation::inside: return number < low - kTolerance || number > high + kTolerance;
        // The bounds belong to the forbidden range: "out 5 10" is broken by 5, by 10 and by
        // 4.9999995, but not by 4.9.
        case kx::peer::CvarRelation::outside: return number > low - kTolerance && number < high + kTolerance;
        default: break;
    }
    if (!value.empty() && value.back() == '"') value.pop_back();
    for (char& ch : value) ch = char(std::toupper((unsigned char)ch));
    const bool found = value.find(wanted) != std::string::npos;
    return relation == kx::peer::CvarRelation::include ? !found : found;
}

const Rule* Rules::find(const std::string& name) const {
    for (const Rule& r : rules) {
        if (r.name.size() == name.size() &&
            std::equal(r.name.begin(), r.name.end(), name.begin(),
                       [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); })) {
            return &r;
        }
    }
    // With duplicate names the first rule in the text is the one found.
    return nullptr;
}

bool parse_rules(const std::string& text, Rules& out, int& error_line) {
    Rules rules;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string name, relation;
        if (!(words >> name) || name[0] == '#') continue;
        words >> relation;
        Rule rule;
        rule.name = name;
        rule.text = line.substr(line.find_first_not_of(" \t"));
        if (rules.rules.size() >= kMaxRules || line.size() > kMaxRuleText ||
            !kx::peer::cvar_relation_from_word(relation, rule.relation)) {
            error_line = number;
            return false;
        }
        // Rules and check lines grow in step and the count line is added after the loop, so the
        // third rule gets number 3 however many comments precede it.
        const int check_number = int(rules.lines.size()) + 1;
        if (rule.relation == kx::peer::CvarRelation::inside || rule.relation == kx::peer::CvarRelation::outside) {
            if (!(words >> rule.low >> rule.high)) {
                error_line = number;
                return false;
            }
            if (rule.low > rule.high) std::swap(rule.low, rule.high);
            rules.lines.push_back(kx::peer::cvar_range_line(check_number, name, rule.relation, rule.low, rule.high));
        } else {
            if (!(words >> rule.wanted)) {
                error_line = number;
                return false;
            }
            // The line is built before the upper-casing below, so it gets the text as written.
            // Only one word is read as the wanted text.
            rules.lines.push_back(kx::peer::cvar_text_line(check_number, name, rule.relation, rule.wanted));
            // The module compares in upper case.
            for (char& ch : rule.wanted) ch = char(std::toupper((unsigned char)ch));
        }
        rules.rules.push_back(std::move(rule));
    }
    if (!rules.rules.empty()) rules.lines.push_back(kx::peer::cvar_count_line(int(rules.rules.size())));
    out = std::move(rules);
    return true;
}

}  // namespace kx::server
