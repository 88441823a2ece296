// Configuration files in the home directory: each line is a console line.
#pragma once

#include <cstddef>
#include <vector>

#include "host/module.h"
namespace kx {

inline constexpr int kMaxConfigDepth = 4;
// Files that one outermost load may run, itself and every nested load: a few
// files that each load the next many times over would otherwise run a number
// of lines that grows with the cube of their length, and hold the game.
inline constexpr int kMaxConfigLoads = 32;
inline constexpr int kConfigPieceSize = 2048;  // 2047 characters of a line at a time, and the NUL
// A configuration file is read whole before its lines run; a larger one is
// refused with "File Too Large: %s".
inline constexpr size_t kMaxConfigFileSize = size_t(1) << 20;

// The lines of a configuration file's text as load_config runs them: read
// as from a file, a piece of at most kConfigPieceSize - 1 characters up to
// and with its line feed at a time, leading blanks skipped, comment lines
// (";", "/" or "\\" first) left out and the line end cut.
class ConfigLines {
public:
    explicit ConfigLines(const std::vector<char>& text) : text_(text) {}
    // The next line, in the reader's buffer until the next call (writable:
    // the dispatcher works on it in place); null at the end of the text.
    char* next(size_t& length);

private:
    bool next_piece();
    const std::vector<char>& text_;
    size_t at_ = 0;
    char piece_[kConfigPieceSize];
};

// Runs every line of a configuration file in the home directory. depth is
// the nesting level: a file's lines run at depth + 1, so a kx_Load on them
// loads at depth + 2; above 4 the load is refused, as is every load past
// the first kMaxConfigLoads of the outermost one (said once). report_missing prints
// "File Not Found: %s" for a file that cannot be opened. An empty name
// loads "kxcl.cfg"; a name that is not a plain file name (see
// is_plain_file_name) is refused with "Invalid File Name: %s". The lines
// that run are those of the file as it was when the load began.
void load_config(Module& m, HostInterface* host, const char* name, int depth, int report_missing);

// Saves the prefix, sleep, log and screenshot settings to the named file in
// the home directory. Without a name: "kxcllog.cfg" with the remote-log
// settings, then "kxcl.cfg" ending in a line that loads "kxcllog.cfg".
// Files that cannot be written are skipped in silence; a name that is not a
// plain file name is refused with "Invalid File Name: %s".
void write_config(Module& m, HostInterface* host, const char* name);

}  // namespace kx
