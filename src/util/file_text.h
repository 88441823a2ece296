// The text of a file that is written whole: built in memory piece by piece,
// then handed to the platform's replace in one call.
#pragma once

#include <cstddef>
#include <string>

namespace kx {

class FileText {
public:
    // Appends printf-style text; a piece that cannot be formatted adds nothing.
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void append(const void* bytes, size_t length) { text_.append(static_cast<const char*>(bytes), length); }

    const char* data() const { return text_.data(); }
    size_t size() const { return text_.size(); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

}  // namespace kx
