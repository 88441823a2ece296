// The directory's life (directory.cpp): loaded from "kxcl.db" at start-up,
// fed by directory files dropped into the home directory and by directory
// data from the master servers. Its records are in directory_types.h, the
// text of the file and of the data in directory_text.h, merging what arrives
// in directory_merge.h.
#pragma once

#include <cstdint>

#include "host/home_files.h"
#include "host/module.h"

namespace kx {

// The pending directory file (kPendingDirectoryName) is looked for once per
// loaded module in the home directory and then in kPackageFolder; an import
// writes kDirectoryFileName.
// Directory files larger than this are taken as damaged; a real one holds
// a few kilobytes.
inline constexpr long kMaxDirectoryFileSize = 1024 * 1024;
// Directory data beyond this many bytes is not read.
inline constexpr int kMaxDirectoryData = 1400;
// The update notice follows received data at most this often.
inline constexpr uint32_t kUpdateNoticeIntervalMs = 4000;

// Loads the directory file "kxcl.db" from path: the built-in entries first,
// then the file; a missing, unreadable or damaged file is rewritten.
void load_directory(Module& m, const char* path);

// Merges a directory file into the directory and deletes it. Returns 1 when
// the file could be opened, else 0.
int import_directory_file(Module& m, const char* path);

// The one-time import of a pending directory file; nothing in LAN mode.
void import_pending_directory(Module& m, HostInterface* host);

// Body of an inbound packet of frame kind '1': directory data scrambled
// with random_tag.
void receive_directory_data(Module& m, int length, const uint8_t* data);

}  // namespace kx
