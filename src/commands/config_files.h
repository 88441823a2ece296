#pragma once
#include "host/module.h"
namespace kx {
// Runs every line of a configuration file in the home directory.
void load_config(Module& m, HostInterface* host, const char* name, int depth, int report_missing);
}  // namespace kx
