// Installing a wanted version of the agent or the client module: from the
// library of that version when it is there and signed, else by unpacking
// its package first.
#pragma once

#include <cstdint>

#include "host/module.h"
#include "update/update_files.h"

namespace kx {

// 1: installed and loaded; 0: the package is not there yet or did not
// unpack; -1: not possible now (bad version, no directory record, no key,
// a refused signature, or the second pass failed).
int install_agent_version(Module& m, HostInterface* host, int32_t version, bool second_pass);
// The first half of an agent's installation, for a call of its own: the
// version's package, when it is here and its library is not, unpacked (its
// signature checked, the library and signature written). kUnpackedAlone
// when it was; 0 or -1 as install_agent_version would say of a failed
// unpacking; kUnpackNotAlone when there is nothing to unpack first (the
// library is there, or no package, or the version may not be installed:
// install_agent_version says why).
inline constexpr int kUnpackedAlone = 2;
inline constexpr int kUnpackNotAlone = -2;
int unpack_agent_alone(Module& m, int32_t version);
// The second half, for a call of its own: the unpacked library checked
// (its signature, the version it reports) and written as the agent file,
// to be loaded by the next install_agent_version. kUnpackedAlone when it
// was; kUnpackNotAlone otherwise (install_agent_version then does it all
// and says what is wrong).
int install_agent_files_alone(Module& m, HostInterface* host, int32_t version);

// 1: the running version, or a verified new module waits in "kxclnew";
// 0: not yet; -1: not possible now.
int install_client_version(Module& m, HostInterface* host, int32_t version, bool second_pass);

// The version a library file reports (the agent through "a" with code 77,
// the client module through cb query 17); 0 when it cannot be loaded or
// lacks the entry. Only bytes that the signature beside the file covers
// for signed_version (0: the version the signature file names) are loaded,
// and for this call only.
int32_t library_version(Module& m, HostInterface* host, const char* path, ModuleKind kind, int32_t signed_version);

// False when the version is older than one installed before and neither
// the directory nor the player consents (nothing is printed).
bool may_install(Module& m, ModuleKind kind, int32_t version);

}  // namespace kx
