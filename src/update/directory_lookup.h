// What the update subsystem reads from the master-server directory: the
// expected size and digests of a version, and where distress reports go.
#pragma once

#include <cstdint>

#include "host/module.h"
#include "update/update_files.h"
#include "util/digest.h"

namespace kx {

struct VersionRecord {
    uint32_t size = 0;  // unpacked size of the library
    DigestState whole{};  // MD5 of the library
    DigestState without_first{};  // MD5 of the library without its first byte
};

// Looks through the directory entries in order for the first whose table of
// this kind, for this module's platform, holds the version. False when the
// directory is empty or no entry holds it.
bool find_version_record(Module& m, ModuleKind kind, int32_t version, VersionRecord& out);

// The entries numbered neither 0 nor 1, at their address and port: where
// distress reports go. Returns how many were written to out.
inline constexpr int kMaxDistressMasters = 4;
struct MasterAddress {
    char address[128] = {};
    int32_t port = 0;
};
int distress_masters(Module& m, MasterAddress (&out)[kMaxDistressMasters]);

}  // namespace kx
