// The export shim: the one process-wide module state and the two exports.
#include "host/callbacks.h"
#include "host/entry.h"
#include "host/module.h"

namespace {

kx::Module& the_module() {
    static kx::Module module(kx::system_platform());
    return module;
}

// Built at load so that the destructor runs at unload; does no other work.
struct Binder {
    Binder() { kx::set_callback_module(&the_module()); }
} binder;

}  // namespace

extern "C" KX_EXPORT const char* KX_CDECL ca(HostInterface* host, int budget) {
    return kx::module_ca(the_module(), host, budget);
}

extern "C" KX_EXPORT kx_word KX_CDECL cb(HostInterface* host, int number, kx_word a, kx_word b, kx_word c) {
    return kx::module_cb(the_module(), host, number, a, b, c);
}
