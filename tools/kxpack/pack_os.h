// The one operating-system call of the package maker, one file per system
// (as kxhost's host_os.h), so that main.cpp reads the same everywhere.
#pragma once

#include <string>

namespace kxpack::os {

// Leaves the file just created readable and writable by its owner alone;
// called before anything secret is written to it.
void make_owner_only(const std::string& path);

}  // namespace kxpack::os
