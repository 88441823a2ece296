// Puts arbitrary bytes in the module's configuration file and starts the
// module, which loads it line by line (pieces of long lines, comments,
// nested loads, every setting and command a file may hold). Every file the
// lines write must stay inside the home directory. The file is read by the
// start itself and reaches every part of the module, so each input gets a
// module of its own.
#include <cstdint>

#include "fuzz_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::Rig r;
    r.platform.make_directory(kx::fuzz::kHome);
    r.platform.put_file("kxcl.cfg", data, size);
    r.begin();
    r.cycles(2);
    return 0;
}
