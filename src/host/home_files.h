// The names of the files and folders the module keeps in its home
// directory, each spelled once: every place that reads, writes or removes
// one takes its name from here. The names of versioned libraries and
// packages are made in update/update_files.cpp; the registered names file
// is the setting kx_RegNameFn.
#pragma once

#include "kestrix/shared_values.h"

namespace kx {

// Folders made at start-up.
inline constexpr const char* kScreenshotFolder = "scrnshot";  // saved screenshots and their pages
inline constexpr const char* kLibraryFolder = "dll";          // installed libraries
inline constexpr const char* kPackageFolder = "htm";          // packages, files from the game server

// The directory of master servers (master/directory.cpp) and the name cache
// (master/name_cache.cpp): master servers send them under the same names.
inline constexpr const char* kDirectoryFileName = shared::kMasterDirectoryName;
inline constexpr const char* kNameCacheFileName = shared::kMasterNameCacheName;
// A directory file left to be imported once, here or in kPackageFolder.
inline constexpr const char* kPendingDirectoryName = "kxcldb.new";

inline constexpr const char* kLogFileName = "kxcl.log";              // host/console.cpp
inline constexpr const char* kIdentityFileName = "kxid.dat";         // host/identity.cpp
inline constexpr const char* kFingerprintKeyFileName = "kxfp.key";   // protection/drive_fingerprint.cpp
inline constexpr const char* kConfigFileName = "kxcl.cfg";           // commands/config_files.cpp
inline constexpr const char* kRemoteLogConfigFileName = "kxcllog.cfg";
inline constexpr const char* kSystemConfigFileName = "kxsys.cfg";    // KX_SYSTEM: commands/module_commands.cpp
inline constexpr const char* kVersionFloorFile = "kxvers.dat";       // update/version_floor.cpp
inline constexpr const char* kCorruptFileName = "crptfile.dat";      // a server file whose digest failed
inline constexpr const char* kScreenshotLogName = "kxsslog.htm";     // screenshot/save_local.cpp
// The agent and a verified new client module, with the platform's library
// extension (update/update_files.cpp).
inline constexpr const char* kAgentFileStem = "kxag";
inline constexpr const char* kNewClientFileStem = "kxclnew";

// Registered names to merge into the names file, which is then removed
// (host/cycle.cpp).
inline constexpr const char* kRegisteredNamesImportName = "regname1.dat";

// Left behind by the protection checks of an earlier run; removed at start-up.
inline constexpr const char* kStaleFiles[4] = {"kxscan.tmp", "kxdrv.tmp", "kxdbg.tmp", "kxold.tmp"};

}  // namespace kx
