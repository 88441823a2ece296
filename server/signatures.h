// The scan signature records of a server, read from the signatures file's
// text, and the scans a server may request by name.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kxpeer/scans.h"

namespace kx::server {

// "digest PATH" (the MD5 of that file), "md5 HEX", "name NAME",
// "process NAME", "program PATH" (a process whose program file has that
// file's MD5, labelled with its file name), "program-md5 HEX LABEL" and
// "pattern HEX ?? HEX... [module NAME]", numbered from 1; blank lines and
// '#' lines skipped. False with the first line that does not read (a
// digest's file that cannot be read included).
bool parse_signatures(const std::string& text, std::vector<kx::peer::ScanSignature>& out, int& error_line);

// The selector byte of a scan by its name (modules, memory, all, folder...).
std::optional<char> scan_selector(const std::string& name);

}  // namespace kx::server
