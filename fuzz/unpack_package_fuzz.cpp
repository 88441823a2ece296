// Feeds arbitrary package files to the package reader and to
// unpack_package with every check asked for. The first byte chooses the
// chunk size of a second, in-memory reading, which must agree with the
// file's. The platform keeps its files in memory and traps any write
// outside the home directory.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_module.h"
#include "update/package.h"
#include "update/package_reader.h"

namespace {

constexpr const char* kIn = "C:\\game\\kx\\in.htm";
constexpr const char* kOut = "C:\\game\\kx\\out.so";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static kx::fuzz::HomeOnlyPlatform platform;
    static const bool ready = platform.make_directory(kx::fuzz::kHome);
    (void)ready;
    const uint8_t mode = data[0];
    const size_t chunk = 1 + mode % 64;
    ++data;
    --size;
    platform.put_file("in.htm", data, size);
    platform.remove_file(kOut);

    kx::PackageContents from_file;
    kx::PackageContents from_memory;
    const kx::PackageRead a = kx::read_package(platform, kIn, from_file);
    const kx::PackageRead b = kx::read_package_bytes(data, size, chunk, from_memory);
    if (a != b || (a == kx::PackageRead::ok && (from_file.packed_length != from_memory.packed_length ||
                                                std::memcmp(from_file.packed.get(), from_memory.packed.get(),
                                                            from_file.packed_length) != 0))) {
        std::abort();  // the chunking changed what was read
    }

    kx::SignatureCheck signature;
    std::memset(signature.public_key, 0x5A, sizeof signature.public_key);
    signature.module_letter = 'a';
    signature.platform_letter = 'l';
    signature.version = 132;
    kx::DigestState whole{};
    kx::DigestState rest{};
    uint8_t found[kx::shared::kSignatureBytes];
    kx::UnpackChecks checks{0, &whole, &rest, (mode & 1) != 0 ? &signature : nullptr, found};
    kx::unpack_package(platform, kIn, kOut, checks);
    kx::unpack_package(platform, kIn, kOut, {});
    return 0;
}
