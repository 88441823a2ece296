// The callbacks the module writes into the host record. They reach the
// module state through one pointer, set by the export shim (or by a test).
#pragma once

#include "host/module.h"

namespace kx {

void set_callback_module(Module* m);
Module* callback_module();

// Writes module_connect_text, module_idle_callback, module_zero_callback and
// module_digest into the record, in that order.
void install_module_callbacks(HostInterface* host);

}  // namespace kx
