// Puts arbitrary bytes in the module's configuration file and starts the
// module, which loads it line by line (pieces of long lines, comments,
// nested loads, every setting and command a file may hold). Every file the
// lines touch must stay inside the home directory.
#include <cstdint>
#include <fstream>

#include "fuzz_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::StartedModule s(false);
    s.platform.make_directory(kx::fuzz::kHome);
    std::ofstream(s.platform.home_path("kxcl.cfg"), std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    s.begin();
    s.cycles(2);
    return 0;
}
