// One line of the server's cvar check list: a count line, or a check.
#include <cstring>

#include "host/console.h"
#include "server/cvar_checks.h"
#include "util/arg_list.h"
#include "util/real_text.h"
#include "util/text.h"

namespace kx {

namespace {

// The relation word must be the whole word, in any case.
bool is_relation(const ArgList& words, const char* relation) {
    const int n = static_cast<int>(std::strlen(relation));
    if (words.length(2) != n) return false;
    for (int i = 0; i < n; ++i) {
        if (ascii_lower(words.word(2)[i]) != relation[i]) return false;
    }
    return true;
}

// Fills check from the words; false for an unknown or missing relation.
bool read_check(const ArgList& words, CvarCheck& check) {
    copy_bounded(check.name, words.word(1), shared::kCvarCheckNameLength);
    if (is_relation(words, shared::kRelationInclude) || is_relation(words, shared::kRelationExclude)) {
        check.kind = is_relation(words, shared::kRelationInclude) ? kCheckInclude : kCheckExclude;
        copy_bounded(check.text, words.word(3), shared::kCvarCheckTextLength);
        return true;
    }
    if (is_relation(words, shared::kRelationInside) || is_relation(words, shared::kRelationOutside)) {
        check.kind = is_relation(words, shared::kRelationInside) ? kCheckInside : kCheckOutside;
        const double a = parse_real(words.word(3));
        const double b = parse_real(words.word(4));
        check.low = a <= b ? a : b;
        check.high = a <= b ? b : a;
        return true;
    }
    return false;
}

bool same_check(const CvarCheck& a, const CvarCheck& b) {
    if (a.kind != b.kind || !equals_ignore_case(a.name, b.name)) return false;
    if (a.kind == kCheckInclude || a.kind == kCheckExclude) return std::strcmp(a.text, b.text) == 0;
    return a.low == b.low && a.high == b.high;
}

}  // namespace

int add_cvar_check(Module& m, char* line) {
    if (line == nullptr) return kCheckLineInvalid;
    CvarCheck check{};
    bool valid = false;
    {
        ArgList words(line, true);
        const int32_t number = parse_decimal(words.word(0));
        if (number < 0) return kCheckLineInvalid;  // overflowed; the line is put back on return
        if (words.count() < 2) return number;
        valid = read_check(words, check);
    }
    if (!valid) {
        console_print(m, 0, "Unable to Add Cvar Check - Invalid Specification: %s", line);
        return kCheckLineInvalid;
    }
    CvarCheckState& s = m.cvar_checks;
    // A check sent again is held once: the listing and the violation count
    // show one line for one variable and rule.
    for (int32_t i = 0; i < s.checks.count(); ++i) {
        if (same_check(*static_cast<const CvarCheck*>(s.checks.at(i)), check)) {
            s.accepted += 1;
            return kCheckLineAdded;
        }
    }
    if (s.checks.count() >= kMaxCvarChecks || s.checks.append(&check) == 0) return kCheckLineInvalid;
    s.accepted += 1;
    return kCheckLineAdded;
}

}  // namespace kx
