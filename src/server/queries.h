#pragma once
#include <cstdint>
#include "host/module.h"
namespace kx {
// The last check status that the query answers report.
void set_last_check_status(Module& m, int status);
}  // namespace kx
