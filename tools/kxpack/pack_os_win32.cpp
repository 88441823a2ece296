// The package maker's system call on Windows. A new file takes the access
// list of its folder (in the user's own profile: the user, administrators
// and the system); the key file keeps that one, so the secret key belongs
// in a folder of the user's own.
#include "pack_os.h"

namespace kxpack::os {

void make_owner_only(const std::string&) {}

}  // namespace kxpack::os
