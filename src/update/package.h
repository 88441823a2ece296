// Update packages turned into library files, and the file copy that the
// installers use.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "update/signature.h"
#include "util/digest.h"

namespace kx {

// Error texts of unpack_package: one object each, so a caller may compare
// the pointer it gets back.
inline constexpr char kCannotOpenSource[] = "ERROR: Cannot open source file";
inline constexpr char kPackageMalformed[] = "ERROR: Memory Allocation";
inline constexpr char kMismatchA[] = "ERROR: Security Mismatch (A)";
inline constexpr char kMismatchB[] = "ERROR: Security Mismatch (B)";
inline constexpr char kUncompressFailed[] = "ERROR: Failed to Uncompress";
inline constexpr char kSizeMismatch[] = "ERROR: Size Mismatch";
inline constexpr char kMismatchC[] = "ERROR: Security Mismatch (C)";
inline constexpr char kMissingSignature[] = "ERROR: Missing Signature";
inline constexpr char kBadSignature[] = "ERROR: Invalid Signature";
// The target could not be put in place whole (the old file stays).
inline constexpr char kCannotOpenTarget[] = "ERROR: Cannot open target file for writing";

// What unpack_package checks besides checks A and B. A size of 0 is not
// checked; check C runs when both digests are given; the signature is
// required when signature is given, and the one found is copied to
// signature_found.
struct UnpackChecks {
    uint32_t expected_size = 0;
    const DigestState* whole = nullptr;          // MD5 of the library
    const DigestState* without_first = nullptr;  // MD5 of the library without its first byte
    const SignatureCheck* signature = nullptr;
    uint8_t* signature_found = nullptr;          // kSignatureBytes, written on success
};

// Unpacks the package at source into target. Null on success, else one of
// the error texts above. The target is replaced only after every check has
// passed, and whole or not at all.
const char* unpack_package(Platform& platform, const char* source, const char* target, const UnpackChecks& checks);

// Copies source to target (replacing it whole) when the source holds more
// than 0 bytes and, for a limit above 0, fewer than limit. 1 when the target
// holds the copy; otherwise the target is as it was.
int copy_file(Platform& platform, const char* source, const char* target, long limit);

}  // namespace kx
