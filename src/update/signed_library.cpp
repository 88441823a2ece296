#include "update/signed_library.h"

#include <cstdio>
#include <cstring>

#include "host/saved_file.h"
#include "update/signature.h"
#include "util/file_text.h"
#include "util/text.h"
#include "host/step_timer.h"

namespace kx {

namespace {

constexpr int kSignatureHexLength = 2 * shared::kSignatureBytes;
constexpr size_t kPathSize = kHomeDirectorySize + 256;

// The signature file: 128 hex digits, then a blank and the version it was
// made for. Files written before the version was kept hold the digits alone.
bool read_signature_file(Module& m, const char* library_path, uint8_t (&signature)[shared::kSignatureBytes],
                         int32_t& version) {
    char path[kPathSize];
    signature_path(library_path, path, sizeof path);
    char text[kSignatureHexLength + 32] = {};
    std::FILE* file = m.platform.open_file(path, "rb");
    if (file == nullptr) return false;
    const size_t got = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    if (got < size_t(kSignatureHexLength)) return false;
    char digits[kSignatureHexLength + 1];
    std::memcpy(digits, text, kSignatureHexLength);
    digits[kSignatureHexLength] = '\0';
    if (!signature_from_hex(digits, signature)) return false;
    const char* rest = text + kSignatureHexLength;
    version = 0;
    if (*rest == ' ') {
        version = static_cast<int32_t>(parse_decimal(rest + 1));
        if (version <= 0) return false;
    } else if (*rest != '\0' && *rest != '\r' && *rest != '\n') {
        return false;
    }
    return true;
}

// The version to check against: the one wanted, else the one the file
// names; a file naming another version than the one wanted is refused.
bool settle_version(int32_t wanted, int32_t named, int32_t& out) {
    if (wanted > 0 && named > 0 && named != wanted) return false;
    out = wanted > 0 ? wanted : named;
    return out > 0;
}

bool make_check(Module& m, ModuleKind kind, int32_t version, SignatureCheck& check) {
    check.module_letter = module_letter(kind);
    check.platform_letter = platform_file_letter(m);
    check.version = static_cast<uint32_t>(version);
    return trusted_update_key(m, check.public_key);
}

}  // namespace

void signature_path(const char* library_path, char* out, size_t size) {
    const char* name = library_path;
    for (const char* c = library_path; *c != '\0'; ++c) {
        if (*c == '\\' || *c == '/') name = c + 1;
    }
    const char* dot = std::strrchr(name, '.');
    const size_t kept = dot != nullptr ? size_t(dot - library_path) : std::strlen(library_path);
    format_bounded(out, size, "%.*s.sig", int(kept), library_path);
}

bool read_signed_library(Module& m, const char* path, ModuleKind kind, int32_t version, SignedLibrary& out) {
    int32_t named = 0;
    SignatureCheck check;
    if (!read_signature_file(m, path, out.signature, named) || !settle_version(version, named, out.version) ||
        !make_check(m, kind, out.version, check)) {
        return false;
    }
    std::FILE* file = m.platform.open_file(path, "rb");
    if (file == nullptr) return false;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    bool ok = size > 0 && uint64_t(size) <= shared::kMaxUnpackedSize && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        out.bytes.resize(size_t(size));
        ok = std::fread(out.bytes.data(), 1, out.bytes.size(), file) == out.bytes.size();
    }
    std::fclose(file);
    return ok && verify_library_signature(check, out.signature, out.bytes.data(), out.bytes.size());
}

bool write_signature(Module& m, const char* library_path, const uint8_t signature[shared::kSignatureBytes],
                     int32_t version) {
    char digits[kSignatureHexLength + 1];
    signature_to_hex(signature, digits);
    FileText text;
    text.print(shared::kSignatureFileFormat, digits, unsigned(version));
    char path[kPathSize];
    signature_path(library_path, path, sizeof path);
    return save_file(m, path, text);
}

bool install_signed_library(Module& m, const char* path, ModuleKind, const SignedLibrary& library) {
    KX_STEP("library install");
    // The library goes first: a signature never stands beside bytes it does
    // not cover for longer than the two writes take, and a load in between
    // is refused, never misled.
    return save_file(m, path, library.bytes.data(), library.bytes.size()) &&
           write_signature(m, path, library.signature, library.version);
}

void* load_signed_library(Module& m, const char* path, ModuleKind kind, int32_t version, SignedLoad* why,
                          int32_t* signed_version) {
    SignedLoad reason = SignedLoad::loaded;
    uint8_t signature[shared::kSignatureBytes];
    int32_t named = 0;
    int32_t checked = 0;
    SignatureCheck check;
    void* library = nullptr;
    std::FILE* probe = m.platform.open_file(path, "rb");
    if (probe == nullptr) {
        reason = SignedLoad::missing;
    } else {
        std::fclose(probe);
        if (!read_signature_file(m, path, signature, named) || !settle_version(version, named, checked)) {
            reason = SignedLoad::unsigned_library;
        } else if (!make_check(m, kind, checked, check)) {
            reason = SignedLoad::no_key;
        } else {
            bool refused = false;
            library = m.platform.load_verified_library(
                path, shared::kMaxUnpackedSize, [&](const uint8_t* bytes, size_t length) {
                    refused = !verify_library_signature(check, signature, bytes, length);
                    return !refused;
                });
            if (library == nullptr) reason = refused ? SignedLoad::unsigned_library : SignedLoad::load_failed;
        }
    }
    if (why != nullptr) *why = reason;
    if (signed_version != nullptr) *signed_version = library != nullptr ? checked : 0;
    return library;
}

void remove_signed_library(Module& m, const char* path) {
    char signature[kPathSize];
    signature_path(path, signature, sizeof signature);
    m.platform.remove_file(path);
    m.platform.remove_file(signature);
}

}  // namespace kx
