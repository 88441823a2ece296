// The warning display: a console line under the "*WARNING*" prefix, and on
// request the same warning handed to the host extension.
#pragma once

#include "host/module.h"

namespace kx {

inline constexpr int kWarningTextLimit = 511;

void show_warning(Module& m, const char* text, bool tell_extension);

}  // namespace kx
