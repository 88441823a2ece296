// Package files for tests: written by the peer's package maker or by hand,
// with a key pair made for the run.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "kxpeer/update.h"
#include "platform/fake/fake_platform.h"
#include "update/package.h"
#include "update/signature.h"

namespace kx::test {

using peer::Bytes;

// A library-like payload: text and a counter, so that it packs but not to nothing.
inline Bytes sample_library(size_t size, uint32_t seed = 1) {
    Bytes out(size);
    uint32_t x = seed;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = (i % 7 == 0) ? static_cast<uint8_t>(x >> 24) : static_cast<uint8_t>("kestrix agent "[i % 14]);
    }
    return out;
}

inline std::string md5_text(const uint8_t* bytes, size_t size) {
    DigestState state;
    return digest_hex(digest_of(state, bytes, size, 0));
}

// A header record and data records by hand: "<p>S<H1> <H2> <A> <B>" then
// the data text as given.
inline std::string hand_package(const Bytes& packed, uint32_t unpacked, const std::string& a, const std::string& b,
                                const std::string& data) {
    char header[64];
    std::snprintf(header, sizeof header, "<p>S%X %X ", unsigned(packed.size()), unsigned(unpacked));
    return header + a + " " + b + "</p>\r\n" + data;
}

// zlib's packing of bytes, as a package carries it.
inline Bytes pack(const Bytes& bytes) {
    uLongf size = compressBound(bytes.size());
    Bytes out(size);
    EXPECT_EQ(compress(out.data(), &size, bytes.data(), bytes.size()), Z_OK);
    out.resize(size);
    return out;
}

// The correct digests A and B of packed bytes.
inline std::string digest_a(const Bytes& packed) { return md5_text(packed.data(), packed.size()); }
inline std::string digest_b(const Bytes& packed) { return md5_text(packed.data() + 1, packed.size() - 1); }

class PackageFiles {
public:
    explicit PackageFiles(FakePlatform& platform) : platform_(platform) { platform_.make_directory("C:\\pk"); }

    // Writes text as the file C:\pk\<name> and returns its module path.
    std::string put(const std::string& name, const std::string& text) {
        const std::string path = "C:\\pk\\" + name;
        std::ofstream(platform_.host_path(path.c_str()), std::ios::binary) << text;
        return path;
    }
    bool exists(const std::string& path) const {
        return std::ifstream(platform_.host_path(path.c_str()), std::ios::binary).good();
    }
    Bytes read(const std::string& path) const {
        std::ifstream in(platform_.host_path(path.c_str()), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    FakePlatform& platform_;
};

// The module's view of a key pair made by the peer.
inline SignatureCheck signature_check(const peer::UpdatePublicKey& key, const peer::PackageInfo& info) {
    SignatureCheck check;
    std::memcpy(check.public_key, key.data(), key.size());
    check.module_letter = info.module_letter;
    check.platform_letter = info.platform_letter;
    check.version = info.version;
    return check;
}

}  // namespace kx::test
