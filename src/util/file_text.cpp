#include "util/file_text.h"

#include <cstdarg>
#include <cstdio>

namespace kx {

void FileText::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    char small[256];
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length >= 0 && size_t(length) < sizeof small) {
        text_.append(small, size_t(length));
    } else if (length >= 0) {
        const size_t at = text_.size();
        text_.resize(at + size_t(length) + 1);
        std::vsnprintf(&text_[at], size_t(length) + 1, format, again);
        text_.resize(at + size_t(length));
    }
    va_end(again);
}

}  // namespace kx
