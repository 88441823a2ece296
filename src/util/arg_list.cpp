#include "util/arg_list.h"

namespace kx {

namespace {

bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

ArgList::ArgList(char* text, bool terminate) : terminate_(terminate) {
    if (text == nullptr) return;
    char* p = text;
    for (;;) {
        while (is_separator(*p)) ++p;
        if (*p == '\0') return;

        char* start;
        char* end;
        if (*p == '"') {
            // A lone quote closing the text opens nothing; an unclosed one
            // runs to the end; "" is a real, empty word.
            if (p[1] == '\0') return;
            start = p + 1;
            end = start;
            while (*end != '\0' && *end != '"') ++end;
        } else {
            start = p;
            end = p;
            while (*end != '\0' && !is_separator(*end)) ++end;
        }

        if (count_ == kMaxWords) return;
        const char following = *end;
        add_word(start, static_cast<int32_t>(end - start));

        // Step over the closing quote or separator; whatever follows a
        // closing quote starts the next word even without a separator.
        p = end;
        if (following != '\0') ++p;
        if (*p == '\0') return;
    }
}

void ArgList::add_word(char* start, int32_t length) {
    words_[count_] = start;
    lengths_[count_] = length;
    saved_[count_] = start[length];
    if (terminate_) start[length] = '\0';
    ++count_;
}

ArgList::~ArgList() {
    if (!terminate_) return;
    for (int32_t i = 0; i < count_; ++i) words_[i][lengths_[i]] = saved_[i];
}

void ArgList::terminate_all(int limit) {
    for (int32_t i = 0; i < count_ && i <= limit; ++i) words_[i][lengths_[i]] = '\0';
}

const char* ArgList::word(int i) const {
    if (i < 0 || i >= count_) return "";
    return words_[i];
}

int ArgList::length(int i) const {
    if (i < 0 || i >= count_) return 0;
    return lengths_[i];
}

}  // namespace kx
