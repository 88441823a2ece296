#include "host/callbacks.h"

#include "server/connect_text.h"
#include "util/digest.h"

namespace kx {

namespace {

Module* g_module = nullptr;

const char* KX_CDECL module_digest(const void* data, int length, int seed) {
    static DigestState spare;  // used only when no module is bound
    DigestState& state = g_module != nullptr ? g_module->callback_digest : spare;
    if (data == nullptr || length < 0) length = 0;
    digest_of(state, static_cast<const uint8_t*>(data), length, static_cast<uint32_t>(seed));
    return digest_hex(state);
}

const char* KX_CDECL module_connect_text(int, int kind, char* buffer, int* length) {
    if (g_module == nullptr) return nullptr;
    return append_connect_text(*g_module, kind, buffer, length);
}

int KX_CDECL module_zero_callback(int, int) { return 0; }

void KX_CDECL module_idle_callback() {}

}  // namespace

void set_callback_module(Module* m) { g_module = m; }
Module* callback_module() { return g_module; }

void install_module_callbacks(HostInterface* host) {
    host->module_connect_text = module_connect_text;
    host->module_idle_callback = module_idle_callback;
    host->module_zero_callback = module_zero_callback;
    host->module_digest = module_digest;
}

}  // namespace kx
