// The cvar rules of a server: read from the rules file's text, sent to the
// module as check lines, and used to judge the values it reports.
#pragma once

#include <string>
#include <vector>

#include "kxpeer/queries.h"

namespace kx::server {

struct Rule {
    std::string name;
    std::string text;  // the rule as written
    kx::peer::CvarRelation relation = kx::peer::CvarRelation::inside;
    double low = 0, high = 0;
    std::string wanted;

    // As the module judges a value: bounds with a tolerance, texts against
    // the value in upper case.
    bool broken_by(const std::string& reported) const;
};

struct Rules {
    std::vector<Rule> rules;
    std::vector<std::string> lines;  // check lines, then the count line (none without rules)

    // The rule of a cvar by name, in any case; null when none.
    const Rule* find(const std::string& name) const;
};

// Reads "NAME in|out LOW HIGH" and "NAME include|exclude TEXT" lines;
// blank lines and lines starting with '#' are skipped. False with the line
// number of the first line that does not read.
bool parse_rules(const std::string& text, Rules& out, int& error_line);

}  // namespace kx::server
