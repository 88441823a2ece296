// Splits a command line, a configuration line or a server packet text into
// at most 100 words, without copying: the words stay in the caller's text,
// which must outlive the list.
#pragma once

#include <cstdint>

namespace kx {

class ArgList {
public:
    static constexpr int kMaxWords = 100;

    // Words are separated by space, tab, CR or LF; a word opened by '"' runs
    // to the next '"' or the end of the text. Words past the 100th are
    // ignored and their text left untouched. text may be null or empty.
    // With terminate set, the character after each word is overwritten by
    // NUL (so text must be writable) and put back by the destructor.
    ArgList(char* text, bool terminate);
    ~ArgList();

    ArgList(const ArgList&) = delete;
    ArgList& operator=(const ArgList&) = delete;

    // Writes NUL after word i for every 0 <= i <= limit with i < count();
    // pass a large limit to cut every word apart. Without terminating mode
    // the overwritten characters are not put back.
    void terminate_all(int limit);

    int count() const { return count_; }
    bool terminating() const { return terminate_; }

    // Start of word i; "" for a slot outside the list, never null. Without
    // terminating mode the result read as a string is the rest of the text
    // from word i on; length(i) is the word's own length.
    const char* word(int i) const;
    int length(int i) const;

private:
    void add_word(char* start, int32_t length);

    int32_t count_ = 0;
    bool terminate_ = false;
    int32_t lengths_[kMaxWords] = {};
    char* words_[kMaxWords] = {};
    char saved_[kMaxWords] = {};
};

}  // namespace kx
