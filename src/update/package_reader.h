// Reads an update package file: the header record, the packed bytes of the
// data records and the signature element, in 2048-byte chunks so that a
// record may span any number of chunk boundaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kestrix/shared_values.h"
#include "platform/platform.h"
#include "util/digest.h"

namespace kx {

struct PackageContents {
    uint32_t packed_size = 0;    // H1
    uint32_t unpacked_size = 0;  // H2
    char digest_a[kDigestHexLength + 1] = {};
    char digest_b[kDigestHexLength + 1] = {};
    std::unique_ptr<uint8_t[]> packed;  // H1 bytes once the header is read
    uint32_t packed_length = 0;         // bytes the data records carried

    // The signature element: absent, one well-formed element, or anything
    // else (malformed, or more than one), which no key can verify.
    enum class Signature { absent, present, malformed };
    Signature signature_state = Signature::absent;
    uint8_t signature[shared::kSignatureBytes] = {};
};

enum class PackageRead {
    ok,           // a header and exactly H1 packed bytes
    cannot_open,  // the source cannot be opened
    malformed,    // no header, a bad header, a size over its cap, or data that does not add up
};

// Reads the package at path (a module path). Nothing is allocated before the
// header has been read and its packed size checked against its cap and the
// file's own size.
PackageRead read_package(Platform& platform, const char* path, PackageContents& out);

// The same over bytes already in memory, fed in chunks of chunk_size; used
// by the file reader and by tests of the chunk boundaries.
PackageRead read_package_bytes(const uint8_t* data, size_t size, size_t chunk_size, PackageContents& out);

}  // namespace kx
