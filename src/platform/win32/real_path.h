// What a path names on Windows: a device or a file, where it really leads
// once its links and junctions are resolved, and the texts the system
// reads it in.
#pragma once

#include <string>

namespace kx {

// The code page the ANSI file functions read paths in (the ANSI one unless
// the host switched them to the OEM one).
unsigned file_code_page();

// path in UTF-16 as the file functions read it; empty when its bytes are not
// valid text in that code page.
std::wstring wide_path(const char* path);

// Whether opening path would reach a device rather than a file: the system
// makes it a device path ("com1.htm" in any folder becomes "\\.\COM1", and
// "\\.\" and "\\?\" paths other than a drive's or a share's are devices
// already), or its last part is a device name (is_device_name). Decided
// without opening anything; true also when it cannot be told.
bool is_device_path(const char* path);

// True when file is an existing regular file whose resolved location lies
// strictly below the resolved directory. Device paths are refused before
// anything is opened; the final paths compare as UTF-16, ignoring case.
bool real_file_inside(const std::string& directory, const std::string& file);

// The last part of the final path of file when it is an existing regular
// file, in UTF-8: the long name in the case the disk keeps, as the system
// resolves it (trailing dots and blanks dropped, short names made long).
bool real_final_name(const std::string& file, std::string& name);

// True when both are folders and the final path of inner is that of outer
// or lies below it (compared as UTF-16, ignoring case).
bool real_folder_within(const std::string& outer, const std::string& inner);

}  // namespace kx
