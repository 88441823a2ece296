// The package maker's system call on POSIX systems: the file mode.
#include <sys/stat.h>

#include "pack_os.h"

namespace kxpack::os {

void make_owner_only(const std::string& path) { chmod(path.c_str(), S_IRUSR | S_IWUSR); }

}  // namespace kxpack::os
