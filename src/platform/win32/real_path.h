// Where a path really leads once its links and junctions are resolved.
#pragma once

#include <string>

namespace kx {

// True when file is an existing regular file whose resolved location lies
// strictly below the resolved directory.
bool real_file_inside(const std::string& directory, const std::string& file);

}  // namespace kx
