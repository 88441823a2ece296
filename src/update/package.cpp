#include "update/package.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "update/package_reader.h"

namespace kx {

namespace {

// The MD5 of the bytes from the second one on; of nothing when there is none.
DigestState& digest_without_first(DigestState& state, const uint8_t* bytes, size_t length) {
    return digest_of(state, length > 0 ? bytes + 1 : bytes, length > 0 ? length - 1 : 0, 0);
}

const char* check_signature(const UnpackChecks& checks, const PackageContents& package, const uint8_t* library,
                            size_t length) {
    using Signature = PackageContents::Signature;
    if (checks.signature == nullptr) return nullptr;
    if (package.signature_state == Signature::absent) return kMissingSignature;
    if (package.signature_state != Signature::present ||
        !verify_library_signature(*checks.signature, package.signature, library, length)) {
        return kBadSignature;
    }
    if (checks.signature_found != nullptr) std::memcpy(checks.signature_found, package.signature, sizeof package.signature);
    return nullptr;
}

}  // namespace

const char* unpack_package(Platform& platform, const char* source, const char* target, const UnpackChecks& checks) {
    PackageContents package;
    switch (read_package(platform, source, package)) {
        case PackageRead::cannot_open: return kCannotOpenSource;
        case PackageRead::malformed: return kPackageMalformed;
        case PackageRead::ok: break;
    }
    const uint8_t* packed = package.packed.get();
    const uint32_t packed_size = package.packed_size;

    DigestState digest;
    if (std::strcmp(digest_hex(digest_of(digest, packed, packed_size, 0)), package.digest_a) != 0) return kMismatchA;
    if (std::strcmp(digest_hex(digest_without_first(digest, packed, packed_size)), package.digest_b) != 0) {
        return kMismatchB;
    }

    // The unpacked size is capped like an allocation that fails: no zlib
    // stream unpacks to more than its ratio allows.
    const uint32_t unpacked_size = package.unpacked_size;
    if (unpacked_size > shared::kMaxUnpackedSize ||
        uint64_t{unpacked_size} > uint64_t{packed_size} * shared::kMaxInflateRatio + 64) {
        return kPackageMalformed;
    }
    std::unique_ptr<uint8_t[]> library(new (std::nothrow) uint8_t[unpacked_size > 0 ? unpacked_size : 1]);
    if (!library) return kPackageMalformed;
    uLongf length = unpacked_size;
    if (uncompress(library.get(), &length, packed, packed_size) != Z_OK) return kUncompressFailed;
    package.packed.reset();

    if (checks.expected_size > 0 && checks.expected_size != length) return kSizeMismatch;
    if (checks.whole != nullptr && checks.without_first != nullptr) {
        digest_of(digest, library.get(), length, 0);
        bool match = std::memcmp(digest.digest, checks.whole->digest, kDigestBytes) == 0;
        digest_without_first(digest, library.get(), length);
        match = match && std::memcmp(digest.digest, checks.without_first->digest, kDigestBytes) == 0;
        if (!match) return kMismatchC;
    }
    if (const char* error = check_signature(checks, package, library.get(), length)) return error;

    // A new file moved into place also has a new identity, so a library still
    // mapped from the old file is never rewritten under the process.
    if (!platform.replace_file(target, library.get(), length)) return kCannotOpenTarget;
    return nullptr;
}

int copy_file(Platform& platform, const char* source, const char* target, long limit) {
    std::FILE* in = platform.open_file(source, "rb");
    if (in == nullptr) return 0;
    long size = -1;
    if (std::fseek(in, 0, SEEK_END) == 0) size = std::ftell(in);
    if (size <= 0 || (limit > 0 && size >= limit) || std::fseek(in, 0, SEEK_SET) != 0) {
        std::fclose(in);
        return 0;
    }
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size_t(size)]);
    const bool read = bytes && std::fread(bytes.get(), 1, size_t(size), in) == size_t(size);
    std::fclose(in);
    return read && platform.replace_file(target, bytes.get(), size_t(size)) ? 1 : 0;
}

}  // namespace kx
