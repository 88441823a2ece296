// Feeds arbitrary 'B' queries to the query handler of a started module on a
// game server, with a host that has cvars, bindings and game files, and a
// start directory with a file in it.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "host/callbacks.h"
#include "host/entry.h"
#include "host/module.h"
#include "platform/fake/fake_platform.h"
#include "server/queries.h"
#include "server/send_queue.h"
#include "support/fake_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kx::FakePlatform platform;
    static bool files = false;
    if (!files) {
        std::ofstream(platform.host_path("C:\\game\\data.bin"), std::ios::binary) << std::string(3000, 'x');
        files = true;
    }
    kx::test::FakeHost host;
    host.cvars = {{"cl_kestrix", "1"}, {"rate", "25000"}, {"my var", "a b"}, {"sv_pass", "x"}};
    host.bindings = {{1, "+attack"}, {2, "say hello"}};
    host.key_names = {{1, "MOUSE1"}, {2, "T"}};
    host.cvar_flags = {{"rate", 0x80}, {"my var", 0x81}};
    host.changed = {{"rate", "25000"}};
    host.host_list = {"pak0.pk3 0123456789ABCDEF0123456789ABCDEF 12", "\\"};
    kx::Module m(platform);
    kx::set_callback_module(&m);
    platform.set_tick(100000);
    std::snprintf(host.rec().home_dir, sizeof host.rec().home_dir, "C:\\fuzz\\");
    kx::module_ca(m, host.record(), 0);
    m.link.link_count = 1;

    std::string text(reinterpret_cast<const char*>(data), size);
    kx::answer_server_query(m, host.record(), text.data(), static_cast<int>(size));
    kx::drain_send_queue(m, host.record(), 200000);
    kx::set_callback_module(nullptr);
    return 0;
}
