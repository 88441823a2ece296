// Where a path really leads once its symbolic links are resolved.
#pragma once

#include <string>

namespace kx {

// True when file (a host path) is an existing regular file whose resolved
// location lies strictly below the resolved directory.
bool real_file_inside(const std::string& directory, const std::string& file);

// The last part of the resolved path of file when it is a regular file.
bool real_final_name(const std::string& file, std::string& name);

// True when both are folders and inner, resolved, is outer or lies below it.
bool real_folder_within(const std::string& outer, const std::string& inner);

}  // namespace kx
