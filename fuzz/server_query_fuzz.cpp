// Feeds arbitrary 'B' queries to the query handler of a started module on a
// game server, with a host that has cvars, bindings and game files, and a
// start directory with a file in it (which the module may read, not write).
#include <cstdint>
#include <string>

#include "fuzz_module.h"
#include "protection/scan_engine.h"
#include "server/queries.h"
#include "server/send_queue.h"

namespace {

void prepare(kx::fuzz::Rig& r) {
    kx::test::FakeHost& host = r.host;
    host.cvars = {{"cl_kestrix", "1"}, {"rate", "25000"}, {"my var", "a b"}, {"sv_pass", "x"}};
    host.bindings = {{1, "+attack"}, {2, "say hello"}};
    host.key_names = {{1, "MOUSE1"}, {2, "T"}};
    host.cvar_flags = {{"rate", 0x80}, {"my var", 0x81}};
    host.changed = {{"rate", "25000"}};
    host.host_list = {"pak0.pk3 0123456789ABCDEF0123456789ABCDEF 12", "\\"};
    const std::string game_file(3000, 'x');
    r.platform.memory_files()->replace(r.platform.host_path("C:\\game\\data.bin"), game_file.data(), game_file.size());
    r.platform.allow_reading(kx::fuzz::kGameFolder);
}

// A query reaches what the queries remember, the scans (scan selectors
// are queries too) and the link (the answers).
void reset(kx::fuzz::Rig& r) {
    static const kx::ProtectionState scans = r.m.scans;
    kx::end_run(r.m.scans.requested);
    kx::end_run(r.m.scans.scheduled);
    r.m.scans = scans;
    kx::fuzz::renew(r.m.queries);
    kx::fuzz::renew_link(r.m);
}

void run(kx::fuzz::Rig& r, const uint8_t* data, size_t size) {
    r.m.link.link_count = 1;
    std::string text(reinterpret_cast<const char*>(data), size);
    kx::answer_server_query(r.m, r.host.record(), text.data(), static_cast<int>(size));
    kx::drain_send_queue(r.m, r.host.record(), 200000);
}

const kx::fuzz::Target kTarget{prepare, reset, run};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return kx::fuzz::run_input(kTarget, data, size);
}
