#pragma once
#include "host/module.h"
namespace kx {
// Runs one console or configuration line. Always returns 1.
int dispatch_command(Module& m, HostInterface* host, int length, char* text, int depth, int report_unknown);
// Command-name completion for cb 51.
void complete_command(Module& m, HostInterface* host, char* text);
}  // namespace kx
