// What the two exports do, over a given module state.
#pragma once

#include "host/module.h"

namespace kx {

const char* module_ca(Module& m, HostInterface* host, int budget);
kx_word module_cb(Module& m, HostInterface* host, int number, kx_word a, kx_word b, kx_word c);

// The two module constants whose addresses cb 23 and 24 give.
extern const uint32_t kEnvelopeExponentWord;
extern const uint32_t kEnvelopeModulusWord;

}  // namespace kx
