#include "update/package_reader.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "update/signature.h"
#include "util/text.h"

namespace kx {

namespace {

constexpr size_t kSignatureHexLength = 2 * shared::kSignatureBytes;

// Data records carry upper-case digits only.
int upper_hex_value(char c) { return c >= 'a' && c <= 'f' ? -1 : hex_digit_value(c); }

// The tags the scanner tells apart after a "<": the record marker and the
// signature element; both without their "<", compared in lower case.
constexpr const char* kRecordTag = "p>";
constexpr const char* kSignatureTag = "kxsig>";

bool is_prefix_of(const char* tag, size_t length, const char* full) {
    return std::strlen(full) >= length && std::strncmp(tag, full, length) == 0;
}

// A character-by-character reader of the package grammar. Feeding it the
// file in chunks of any size gives the same result as feeding it whole,
// which is what lets records span chunk boundaries.
class PackageScanner {
public:
    PackageScanner(PackageContents& out, uint64_t source_size) : out_(out), source_size_(source_size) {}

    // False once reading has stopped on a format error.
    bool feed(const char* text, size_t n) {
        for (size_t i = 0; i < n && !failed_; ++i) take(text[i]);
        return !failed_;
    }

    PackageRead finish() {
        if (!failed_) end_element();
        if (failed_ || !header_seen_ || out_.packed_length != out_.packed_size) return PackageRead::malformed;
        return PackageRead::ok;
    }

private:
    enum class State { outside, tag, header_blanks, header, data_blanks, data, signature };

    void take(char c) {
        if (c == '<') {
            end_element();
            state_ = State::tag;
            tag_length_ = 0;
            return;
        }
        switch (state_) {
            case State::outside: break;
            case State::tag: take_tag(c); break;
            case State::header_blanks:
                if (c == ' ') break;
                state_ = State::header;
                [[fallthrough]];
            case State::header:
                if (header_length_ >= size_t(shared::kMaxPackageHeaderLength)) {
                    failed_ = true;
                    break;
                }
                header_[header_length_++] = c;
                break;
            case State::data_blanks:
                if (c == ' ') break;
                state_ = State::data;
                [[fallthrough]];
            case State::data: take_data_digit(c); break;
            case State::signature:
                if (c == ' ' || c == '\r' || c == '\n' || c == '\t') break;
                if (signature_length_ < kSignatureHexLength + 1) signature_text_[signature_length_] = c;
                ++signature_length_;
                break;
        }
    }

    void take_tag(char c) {
        tag_[tag_length_++] = ascii_lower(c);
        if (tag_length_ == 2 && std::strncmp(tag_, kRecordTag, 2) == 0) {
            state_ = header_seen_ ? State::data_blanks : State::header_blanks;
            header_length_ = 0;
            pending_digit_ = -1;
            return;
        }
        if (tag_length_ == std::strlen(kSignatureTag) && std::strncmp(tag_, kSignatureTag, tag_length_) == 0) {
            state_ = State::signature;
            signature_length_ = 0;
            return;
        }
        if (!is_prefix_of(tag_, tag_length_, kRecordTag) && !is_prefix_of(tag_, tag_length_, kSignatureTag)) {
            state_ = State::outside;  // some other "<": skipped
        }
    }

    // Ends the element being read, at a "<" or at the end of the file.
    void end_element() {
        switch (state_) {
            case State::header_blanks:
            case State::header: parse_header(); break;
            case State::data: flush_odd_digit(); break;
            case State::signature: end_signature(); break;
            default: break;
        }
        state_ = State::outside;
    }

    void take_data_digit(char c) {
        const int d = upper_hex_value(c);
        if (d < 0) return;  // line breaks, blanks, lower case: dropped
        if (pending_digit_ < 0) {
            pending_digit_ = d;
            return;
        }
        append_byte(static_cast<uint8_t>(pending_digit_ << 4 | d));
        pending_digit_ = -1;
    }

    void flush_odd_digit() {
        if (pending_digit_ >= 0) append_byte(static_cast<uint8_t>(pending_digit_));
        pending_digit_ = -1;
    }

    void append_byte(uint8_t b) {
        if (out_.packed_length >= out_.packed_size) {
            failed_ = true;  // more data than the header announced
            return;
        }
        out_.packed[out_.packed_length++] = b;
    }

    // Splits the header at blanks: "S<H1>", H2, digest A, digest B.
    void parse_header() {
        header_[header_length_] = '\0';
        char* items[4] = {};
        int count = 0;
        for (char* p = header_; *p != '\0' && count < 4;) {
            while (*p == ' ') ++p;
            if (*p == '\0') break;
            items[count++] = p;
            while (*p != ' ' && *p != '\0') ++p;
            if (*p == ' ') *p++ = '\0';
        }
        if (count < 4 || items[0][0] != shared::kPackageHeaderKind || std::strlen(items[2]) != size_t(kDigestHexLength) ||
            std::strlen(items[3]) != size_t(kDigestHexLength)) {
            failed_ = true;
            return;
        }
        out_.packed_size = parse_hex(items[0] + 1, 0);
        out_.unpacked_size = parse_hex(items[1], 0);
        copy_bounded(out_.digest_a, items[2], kDigestHexLength);
        copy_bounded(out_.digest_b, items[3], kDigestHexLength);
        // Every packed byte takes at least one character of the file.
        if (out_.packed_size > shared::kMaxPackedSize || out_.packed_size > source_size_) {
            failed_ = true;
            return;
        }
        out_.packed.reset(new (std::nothrow) uint8_t[out_.packed_size > 0 ? out_.packed_size : 1]);
        if (!out_.packed) {
            failed_ = true;
            return;
        }
        out_.packed_length = 0;
        header_seen_ = true;
    }

    void end_signature() {
        using Signature = PackageContents::Signature;
        if (out_.signature_state != Signature::absent || signature_length_ != kSignatureHexLength) {
            out_.signature_state = Signature::malformed;
            return;
        }
        signature_text_[kSignatureHexLength] = '\0';
        if (!signature_from_hex(signature_text_, out_.signature)) {
            out_.signature_state = Signature::malformed;
            return;
        }
        out_.signature_state = Signature::present;
    }

    PackageContents& out_;
    uint64_t source_size_;
    State state_ = State::outside;
    bool failed_ = false;
    bool header_seen_ = false;
    char tag_[8] = {};
    size_t tag_length_ = 0;
    char header_[shared::kMaxPackageHeaderLength + 1] = {};
    size_t header_length_ = 0;
    int pending_digit_ = -1;
    char signature_text_[kSignatureHexLength + 1] = {};
    size_t signature_length_ = 0;
};

}  // namespace

PackageRead read_package_bytes(const uint8_t* data, size_t size, size_t chunk_size, PackageContents& out) {
    out = PackageContents{};
    if (chunk_size == 0) chunk_size = 1;
    PackageScanner scanner(out, size);
    for (size_t at = 0; at < size; at += chunk_size) {
        const size_t n = size - at < chunk_size ? size - at : chunk_size;
        if (!scanner.feed(reinterpret_cast<const char*>(data) + at, n)) break;
    }
    return scanner.finish();
}

PackageRead read_package(Platform& platform, const char* path, PackageContents& out) {
    out = PackageContents{};
    std::FILE* file = platform.open_file(path, "rb");
    if (file == nullptr) return PackageRead::cannot_open;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return PackageRead::malformed;
    }
    PackageScanner scanner(out, static_cast<uint64_t>(size));
    char chunk[shared::kPackageChunkSize];
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk - 1, file);
        if (got == 0) break;
        if (!scanner.feed(chunk, got)) break;
    }
    std::fclose(file);
    return scanner.finish();
}

}  // namespace kx
