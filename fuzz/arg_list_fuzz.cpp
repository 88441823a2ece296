// The argument tokenizer over arbitrary text, in both modes, checking what
// its callers rely on: at most 100 words, in order, each inside the text and
// free of separators unless quoted, slots past the count read as "", the terminating
// mode cuts the words apart and puts the text back byte for byte, and the
// other mode leaves the text alone.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/arg_list.h"

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        __builtin_printf("arg_list: %s\n", what);
        std::abort();
    }
}

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void check(const std::vector<char>& original, bool terminate) {
    std::vector<char> text = original;
    char* begin = text.data();
    char* end = begin + text.size();  // one past the NUL
    {
        kx::ArgList words(begin, terminate);
        require(words.count() >= 0 && words.count() <= kx::ArgList::kMaxWords, "count out of range");
        for (int i = 0; i < words.count(); ++i) {
            const char* w = words.word(i);
            const int n = words.length(i);
            require(w >= begin && n >= 0 && w + n < end, "word outside the text");
            // Only a word opened by a quote may hold separators.
            const bool may_be_quoted = w > begin && w[-1] == '"';
            for (int k = 0; k < n; ++k) {
                require(w[k] != '\0', "NUL inside a word");
                require(may_be_quoted || !is_separator(w[k]), "separator inside an unquoted word");
            }
            if (terminate) require(w[n] == '\0', "word not terminated");
            if (i > 0) require(w > words.word(i - 1), "words out of order");
        }
        for (int i : {-1, words.count(), kx::ArgList::kMaxWords, kx::ArgList::kMaxWords + 1}) {
            require(words.word(i) != nullptr && words.word(i)[0] == '\0' && words.length(i) == 0, "slot past the count");
        }
        if (!terminate) require(text == original, "non-terminating mode changed the text");
    }
    if (terminate) require(text == original, "text not put back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    // The callers' texts are NUL-terminated; bytes after a NUL in the input
    // are still there, as they are in a fixed buffer.
    text.push_back('\0');
    check(text, false);
    check(text, true);
    return 0;
}
