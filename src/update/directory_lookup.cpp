#include "update/directory_lookup.h"

namespace kx {

bool find_version_record(Module&, ModuleKind, int32_t, VersionRecord&) { return false; }

int distress_masters(Module&, MasterAddress (&)[kMaxDistressMasters]) { return 0; }

}  // namespace kx
