// The protection scans end to end inside one process: the server's side of
// the link sends signatures and scan requests through the host, the module
// scans the fake platform's process and machine over its work passes, and
// the answers are read back through the peer library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "host/sent_log.h"
#include "kestrix/agent.h"
#include "kxpeer/queries.h"
#include "kxpeer/scans.h"
#include "protection/scan_engine.h"
#include "protection/scans.h"
#include "screenshot/slots.h"
#include "support/connected_fixture.h"

namespace kx::test {
namespace {

using peer::Bytes;
using peer::ScanSignature;

// Bytes a test cheat carries in its code, with one byte the signature masks.
const Bytes kMarker = {0xC7, 0x4B, 0x58, 0x43, 0x48, 0x45, 0x41, 0x54, 0x21, 0x5A};
const char* const kMarkerText = "C7 4B 58 ?? 48 45 41 54 21 5A";

class ScanTest : public ConnectedTest {
protected:
    void SetUp() override {
        ConnectedTest::SetUp();
        server = std::make_unique<peer::ServerLink>(version);
        exchange(*server, peer::console_message("probe", false));
        exchange(*server, server->version());
        ASSERT_TRUE(server->keyed());
        reset_screenshot_slots(m());
        settle();
    }

    // Lets the schedule's own first scans run out; what they sent is kept.
    void settle() {
        for (int i = 0; i < 40; ++i) {
            for (Bytes& got : collect(1)) settled.push_back(std::move(got));
        }
    }

    void post(const Bytes& message) {
        Bytes frame = server->frame(message);
        EXPECT_EQ(cb(KX_CB_EVENT_PACKET, kx_word(frame.size()), reinterpret_cast<kx_word>(frame.data())), 0);
    }

    // Runs n cycles; the messages the client sent meanwhile.
    std::vector<Bytes> collect(int n) {
        host.sent.clear();
        cycles(n);
        std::vector<Bytes> got;
        for (const Bytes& sent : host.sent) got.push_back(server->receive(sent).message);
        return got;
    }

    // Sends a message and runs cycles until a result for selector came
    // (at most max cycles); everything received on the way.
    std::vector<Bytes> ask(const Bytes& message, char selector, int max = 400) {
        post(message);
        std::vector<Bytes> all;
        for (int i = 0; i < max; ++i) {
            for (Bytes& got : collect(1)) all.push_back(std::move(got));
            for (const Bytes& got : all) {
                const auto result = peer::parse_scan_result(got);
                if (result && result->selector == selector) {
                    for (Bytes& late : collect(2)) all.push_back(std::move(late));
                    return all;
                }
            }
        }
        ADD_FAILURE() << "no result for selector " << int(selector);
        return all;
    }

    // Sends the signatures; the client's answer to each message.
    std::vector<peer::SignatureAnswer> sign(const std::vector<ScanSignature>& signatures) {
        std::vector<peer::SignatureAnswer> answers;
        for (const Bytes& message : peer::signature_messages(signatures, true)) {
            post(message);
            for (const Bytes& got : collect(4)) {
                if (auto answer = peer::parse_signature_answer(got)) answers.push_back(*answer);
            }
        }
        EXPECT_EQ(m().scans.signatures.items().size(), signatures.size());
        return answers;
    }

    template <typename T, typename Fn>
    static std::optional<T> first(const std::vector<Bytes>& messages, Fn read) {
        for (const Bytes& message : messages) {
            if (auto value = read(message)) return value;
        }
        return std::nullopt;
    }

    // The findings under a selector, each once: the schedule's own scans
    // may report under the same selector what a request finds too.
    static std::vector<peer::ScanFinding> findings(const std::vector<Bytes>& messages, char selector) {
        std::vector<peer::ScanFinding> out;
        for (const Bytes& message : messages) {
            auto finding = peer::parse_scan_finding(message);
            if (!finding || finding->selector != selector) continue;
            const bool seen = std::any_of(out.begin(), out.end(), [&](const peer::ScanFinding& f) {
                return f.signature_id == finding->signature_id && f.kind == finding->kind && f.detail == finding->detail;
            });
            if (!seen) out.push_back(*finding);
        }
        return out;
    }

    // A file in the fake file system at a module path.
    void write_file(const std::string& module_path, const Bytes& content) {
        const std::filesystem::path path = platform.host_path(module_path.c_str());
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                     std::streamsize(content.size()));
    }

    static LoadedModule module(const std::string& path, uintptr_t base, uintptr_t size, bool loader = true) {
        LoadedModule module;
        std::snprintf(module.path, sizeof module.path, "%s", path.c_str());
        module.base = base;
        module.mapped_size = size;
        module.listed_by_loader = loader;
        return module;
    }

    // The game, a system library and the cheat, mapped by hand.
    Bytes install_cheat() {
        Bytes cheat(5000, 0x90);
        std::copy(kMarker.begin(), kMarker.end(), cheat.begin() + 100);
        write_file("C:\\game\\game.exe", Bytes(3000, 0x11));
        write_file("/usr/lib/libc.so.6", Bytes(2000, 0x22));
        write_file("/opt/cheat/kxcheat.so", cheat);
        platform.set_modules({module("C:\\game\\game.exe", 0x400000, 0x2000), module("/usr/lib/libc.so.6", 0x7000000, 0x1000),
                              module("/opt/cheat/kxcheat.so", 0x9000000, 0x30000, false)});
        return cheat;
    }

    std::unique_ptr<peer::ServerLink> server;
    std::vector<Bytes> settled;
};

TEST_F(ScanTest, ModuleScanFindsTheCheatByDigestAndByNameAndListsItOutside) {
    const Bytes cheat = install_cheat();
    sign({peer::digest_signature_of(11, cheat), peer::name_signature(12, "KXCHEAT.SO"),
          peer::digest_signature_of(13, Bytes(10, 0))});

    const auto got = ask(peer::module_scan_query(), shared::kScanModules);
    const auto result = first<peer::ModuleScanResult>(got, peer::parse_module_scan_result);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->modules, 3);
    EXPECT_EQ(result->findings, 2);
    const auto found = findings(got, shared::kScanModules);
    ASSERT_EQ(found.size(), 2u);
    for (const auto& f : found) {
        if (f.signature_id == 11) {
            EXPECT_EQ(f.kind, shared::kFindingDigest);
            EXPECT_EQ(f.detail, peer::md5_hex(cheat) + " /opt/cheat/kxcheat.so");
        } else {
            EXPECT_EQ(f.signature_id, 12);
            EXPECT_EQ(f.kind, shared::kFindingName);
            EXPECT_EQ(f.detail, "/opt/cheat/kxcheat.so");
        }
    }

    // Only the cheat lies outside the game's folder and the system's.
    const auto list = first<peer::ModuleList>(ask(peer::module_list_query(), shared::kScanModuleList), peer::parse_module_list);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->outside, 1);
    ASSERT_EQ(list->modules.size(), 1u);
    EXPECT_EQ(list->modules[0].path, "/opt/cheat/kxcheat.so");
    EXPECT_EQ(list->modules[0].size, cheat.size());
    EXPECT_EQ(list->modules[0].digest, peer::md5_hex(cheat));
    EXPECT_FALSE(list->modules[0].listed_by_loader);

    const auto facts = first<peer::ModuleFacts>(ask(peer::module_facts_query("game.exe"), shared::kScanModuleFacts),
                                               peer::parse_module_facts);
    ASSERT_TRUE(facts && facts->found);
    EXPECT_EQ(facts->module.digest, peer::md5_hex(Bytes(3000, 0x11)));
    const auto missing = first<peer::ModuleFacts>(ask(peer::module_facts_query("none.dll"), shared::kScanModuleFacts),
                                                 peer::parse_module_facts);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->found);
    EXPECT_EQ(missing->name, "none.dll");
}

TEST_F(ScanTest, ALargeModuleIsDigestedInSlicesOverSeveralWorkPasses) {
    Bytes big(5 * 1024 * 1024 + 17, 0);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 31 + (i >> 12));
    write_file("/opt/big.so", big);
    platform.set_modules({module("/opt/big.so", 0x5000000, 0x1000)});
    sign({peer::digest_signature_of(1, big)});
    // The schedule may have begun on it: the request starts from nothing.
    end_run(m().scans.scheduled);
    m().scans.modules_due = false;
    m().scans.modules.clear();
    m().scans.module_order.clear();

    const Bytes frame = server->frame(peer::module_scan_query());
    cb(KX_CB_EVENT_PACKET, kx_word(frame.size()), reinterpret_cast<kx_word>(frame.data()));
    int passes = 0;
    uint64_t last = 0;
    bool found = false;
    for (int i = 0; i < 200 && !found; ++i) {
        for (const Bytes& got : collect(1)) found = found || peer::parse_module_scan_result(got).has_value();
        if (!m().scans.requested.active) continue;
        const uint64_t now = m().scans.requested.bytes;
        // No slice digests more than its budget and one chunk beyond.
        EXPECT_LE(now - last, uint64_t(384 * 1024 + 64 * 1024));
        passes += now != last;
        last = now;
    }
    EXPECT_TRUE(found);
    EXPECT_GE(passes, 4);
    ASSERT_EQ(m().scans.modules.size(), 1u);
    EXPECT_EQ(m().scans.modules[0].file_size, big.size());
}

// A file past the digest bound (sparse here) is told by its size and never
// read; one at the bound is digested.
TEST_F(ScanTest, AModuleFilePastTheDigestBoundIsToldBySizeWithoutADigest) {
    const uint64_t bound = kMaxDigestFileBytes;
    write_file("/opt/pack.so", {});
    std::filesystem::resize_file(platform.host_path("/opt/pack.so"), bound + 1);
    write_file("/opt/small.so", Bytes(100, 0x33));
    platform.set_modules({module("/opt/pack.so", 0x5000000, 0x1000), module("/opt/small.so", 0x6000000, 0x1000)});
    for (const char* name : {"pack.so", "small.so"}) {
        const auto facts = first<peer::ModuleFacts>(ask(peer::module_facts_query(name), shared::kScanModuleFacts),
                                                   peer::parse_module_facts);
        ASSERT_TRUE(facts && facts->found) << name;
        if (std::string(name) == "pack.so") {
            EXPECT_EQ(facts->module.size, bound + 1);
            EXPECT_EQ(facts->module.digest, "-");
        } else {
            EXPECT_EQ(facts->module.digest, peer::md5_hex(Bytes(100, 0x33)));
        }
    }
    EXPECT_EQ(m().scans.modules[0].progress, DigestProgress::too_large);
}

// A big game's thousand libraries: the listing, the digests and the
// matching each spread over many slices, none doing more than its budget's
// worth (the fake clock stands still, so the bytes budget alone ends them).
TEST_F(ScanTest, AThousandModulesAreListedDigestedAndMatchedInBoundedSlices) {
    constexpr int kModules = 1000;
    const auto content = [](int i) {
        Bytes bytes(100, 0x55);
        bytes[0] = uint8_t(i >> 8);
        bytes[1] = uint8_t(i);
        return bytes;
    };
    std::vector<LoadedModule> modules;
    for (int i = 0; i < kModules; ++i) {
        const std::string path = "/opt/libs/lib" + std::to_string(i) + ".so";
        write_file(path, content(i));
        modules.push_back(module(path, 0x10000000 + uintptr_t(i) * 0x10000, 0x8000));
    }
    platform.set_modules(modules);
    std::vector<ScanSignature> signatures = {peer::digest_signature_of(1, content(999)),
                                             peer::name_signature(2, "lib500.so")};
    for (int i = 0; i < 126; ++i) signatures.push_back(peer::name_signature(10 + i, "other" + std::to_string(i) + ".dll"));
    sign(signatures);
    end_run(m().scans.scheduled);
    m().scans.modules_due = false;
    m().scans.modules.clear();
    m().scans.module_order.clear();

    post(peer::module_scan_query());
    std::map<ScanStage, int> slices;
    size_t most_digested = 0, most_matched = 0;
    std::optional<peer::ModuleScanResult> result;
    for (int i = 0; i < 2000 && !result; ++i) {
        const ScanRun& run = m().scans.requested;
        const auto digested = [&] {
            return size_t(std::count_if(m().scans.modules.begin(), m().scans.modules.end(),
                                        [](const ModuleRecord& r) { return r.progress != DigestProgress::pending; }));
        };
        const size_t digested_before = digested();
        const ScanStage stage_before = run.active                   ? run.plan[run.stage]
                                       : m().scans.waiting_count > 0 ? ScanStage::list_modules
                                                                     : ScanStage::finish;
        const size_t item_before = run.item;
        for (const Bytes& got : collect(1)) {
            if (!result) result = peer::parse_module_scan_result(got);
        }
        if (stage_before == ScanStage::finish) continue;
        slices[stage_before] += 1;
        if (stage_before == ScanStage::list_modules) {
            EXPECT_LE(platform.last_listing_part(), FakePlatform::kListingPartEntries);
        }
        most_digested = std::max(most_digested, digested() - std::min(digested(), digested_before));
        if (stage_before == ScanStage::match_modules && run.active && run.plan[run.stage] == ScanStage::match_modules) {
            most_matched = std::max(most_matched, run.item - item_before);
        }
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(result->modules, kModules);
    EXPECT_EQ(result->findings, 2);
    // A slice's budget: 384 KiB at kx_Sleep 60, in proportion, at most four
    // times that. A listing part holds at most 100 entries; a file's opening
    // counts 4 KiB and its bytes; a module against 128 signatures 2,112.
    const int64_t budget = std::min<int64_t>(int64_t(384) * 1024 * m().settings.sleep_ms / 60, 4 * 384 * 1024);
    const int64_t per_file = 4 * 1024 + 101, per_match = 64 + 128 * 16;
    EXPECT_GE(slices[ScanStage::list_modules], kModules / int(FakePlatform::kListingPartEntries));
    EXPECT_LE(int64_t(most_digested), budget / per_file + 1);
    EXPECT_GE(slices[ScanStage::hash_modules], kModules * per_file / budget);
    EXPECT_LE(int64_t(most_matched), budget / per_match + 1);
    EXPECT_GE(slices[ScanStage::match_modules], kModules * per_match / budget);
}

TEST_F(ScanTest, MemoryScanFindsAPatternAcrossTwoSlicesOnceAndOnlyInCode) {
    install_cheat();
    Bytes code(0x20000, 0xCC);
    std::copy(kMarker.begin(), kMarker.end(), code.begin() + 0x10000 - 4);  // across the first chunk's end
    std::copy(kMarker.begin(), kMarker.end(), code.begin() + 0x200);
    code[0x200 + 3] = 0x77;  // the masked byte may be anything
    platform.add_memory(0x9000000, code, false, true, false);
    platform.add_memory(0x9100000, Bytes(kMarker), true, false, true);  // data, not code
    // What a server's pattern must not see: the heap, writable or anonymous
    // code, a module's data and a file's code in no module, each holding
    // a password.
    const Bytes secret = {'r', 'c', 'o', 'n', 'p', 'a', 's', 's'};
    platform.add_memory(0x5000000, secret, true, false, true);
    platform.add_memory(0x5100000, secret, true, true, true);
    platform.add_memory(0x5200000, secret, false, true, true);
    platform.add_memory(0x5300000, secret, false, true, false);
    platform.add_memory(0x9020000, secret, true, false, false);
    platform.add_memory(0x9021000, secret, true, true, false);
    Bytes game(0x1000, 0xCC);
    std::copy(kMarker.begin(), kMarker.end(), game.begin() + 8);
    platform.add_memory(0x400000, game, false, true, false);
    sign({*peer::pattern_signature_from_text(21, kMarkerText, "kxcheat.so"),
          *peer::pattern_signature_from_text(22, "5A 5A 5A 5A"), *peer::pattern_signature_from_text(23, "72 63 6F 6E 70")});

    const auto got = ask(peer::memory_scan_query(), shared::kScanMemory);
    const auto result = first<peer::MemoryScanResult>(got, peer::parse_memory_scan_result);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->regions, 2);
    EXPECT_EQ(result->bytes, 0x21000u);
    EXPECT_EQ(result->findings, 2) << "the game's copy lies outside kxcheat.so";
    const auto found = findings(got, shared::kScanMemory);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].signature_id, 21);
    EXPECT_EQ(found[0].kind, shared::kFindingPattern);
    EXPECT_EQ(found[0].detail, "200 /opt/cheat/kxcheat.so") << "where in the module, not in the process";
    EXPECT_EQ(found[1].detail, "fffc /opt/cheat/kxcheat.so");
    const auto where = peer::parse_pattern_finding(found[1]);
    ASSERT_TRUE(where);
    EXPECT_EQ(where->offset, 0xfffcu);
    EXPECT_EQ(where->module, "/opt/cheat/kxcheat.so");
}

// A hostile server's patterns, built to be slow (a common first byte, then
// masked bytes) over code of that byte: each call does a bounded share of
// the work whatever the patterns, and the work of a minute is bounded; the
// rest waits for the next minute.
TEST_F(ScanTest, HostilePatternsGetBoundedWorkPerCallAndPerMinute) {
    install_cheat();
    platform.add_memory(0x9000000, Bytes(0x20000, 0), false, true, false);
    std::vector<ScanSignature> hostile;
    for (int i = 0; i < shared::kMaxSignatures; ++i) {
        Bytes pattern(56, 0), mask(56, 0);
        mask[0] = 0xFF;
        for (size_t k = 51; k < 56; ++k) {
            pattern[k] = uint8_t(0xA0 + i % 16 + k);
            mask[k] = 0xFF;
        }
        hostile.push_back(peer::pattern_signature(i + 1, pattern, mask));
    }
    sign(hostile);
    post(peer::memory_scan_query());
    ProtectionState& p = m().scans;
    int64_t most = 0;
    int calls = 0;
    bool answered = false;
    auto step = [&] {
        const int64_t before = p.pattern_minute_started ? p.pattern_work_left : 0;
        const bool fresh = !p.pattern_minute_started;
        for (const Bytes& got : collect(1)) answered = answered || peer::parse_memory_scan_result(got).has_value();
        if (!fresh) most = std::max(most, before - p.pattern_work_left);
        ++calls;
    };
    while (!(p.pattern_minute_started && p.pattern_work_left <= 0) && calls < 5000) step();
    ASSERT_LT(calls, 5000) << "the minute's work was never spent";
    EXPECT_FALSE(answered);
    // A call's share: the slice's units and one grain past them.
    EXPECT_GT(most, 0);
    EXPECT_LE(most, 384 * 1024 + 16 * 1024 + 1024 + 64);
    const uint32_t spent_at = p.pattern_minute_tick;
    const int64_t left = p.pattern_work_left;
    while (int32_t(platform.tick() - spent_at) < 59000) {
        step();
        ASSERT_EQ(p.pattern_work_left, left) << "no work until the minute is over";
    }
    for (int i = 0; i < 40; ++i) step();
    EXPECT_GT(p.pattern_work_left, left) << "a new minute, a new allowance";
    EXPECT_FALSE(answered);
}

TEST_F(ScanTest, TracerNeedsNoSignature) {
    TracerState tracer;
    tracer.known = tracer.attached = true;
    tracer.process_id = 777;
    std::snprintf(tracer.name, sizeof tracer.name, "gdb");
    tracer.dumpable = 1;
    tracer.ptrace_restriction = 1;
    platform.set_tracer(tracer);

    auto got = ask(peer::tracer_query(), shared::kScanTracer);
    const auto result = first<peer::TracerResult>(got, peer::parse_tracer_result);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->state, 1);
    EXPECT_EQ(result->dumpable, 1);
    EXPECT_EQ(result->ptrace_restriction, 1);
    auto found = findings(got, shared::kScanTracer);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, shared::kFindingTracer);
    EXPECT_EQ(found[0].detail, "777 gdb");

    // With the others at once, under the request's selector.
    got = ask(peer::full_scan_query(), shared::kScanAll);
    const auto all = first<peer::FullScanResult>(got, peer::parse_full_scan_result);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->findings, 1);
    EXPECT_EQ(findings(got, shared::kScanAll).size(), 1u);
    // Its counts are the module and memory scans' own, not the tracer's.
    const auto modules = first<peer::ModuleScanResult>(ask(peer::module_scan_query(), shared::kScanModules),
                                                       peer::parse_module_scan_result);
    const auto memory = first<peer::MemoryScanResult>(ask(peer::memory_scan_query(), shared::kScanMemory),
                                                      peer::parse_memory_scan_result);
    ASSERT_TRUE(modules && memory);
    EXPECT_EQ(all->modules, modules->modules);
    EXPECT_EQ(all->regions, memory->regions);
    EXPECT_EQ(all->bytes, memory->bytes);
}

// A tracer that attaches, injects and leaves within a second, between two
// of the schedule's checks: the work pass's watch sees it, the schedule
// tells the server once, and 17 remembers it.
TEST_F(ScanTest, ATracerThatLeavesWithinASecondIsRememberedAndToldOnce) {
    TracerState gone;
    gone.known = true;
    settle();
    TracerState tracer = gone;
    tracer.attached = true;
    tracer.process_id = 4242;
    std::snprintf(tracer.name, sizeof tracer.name, "inject");
    platform.set_tracer(tracer);
    std::vector<Bytes> got = collect(17);  // about a second of cycles
    platform.set_tracer(gone);
    for (int i = 0; i < 200; ++i) {
        for (Bytes& message : collect(1)) got.push_back(std::move(message));
    }
    int told = 0;
    for (const Bytes& message : got) {
        const auto finding = peer::parse_scan_finding(message);
        if (finding && finding->kind == shared::kFindingTracer) {
            EXPECT_EQ(finding->detail, "4242 inject");
            told += 1;
        }
    }
    EXPECT_EQ(told, 1);
    const auto result = first<peer::TracerResult>(ask(peer::tracer_query(), shared::kScanTracer), peer::parse_tracer_result);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->state, 2);
}

MemoryRegion region_of(uintptr_t start, bool writable, bool executable) {
    MemoryRegion region;
    region.start = start;
    region.readable = true;
    region.writable = writable;
    region.executable = executable;
    return region;
}

// Executable memory no file in a folder holds goes out by kind and size,
// never by address and never as a finding; a module's file code, data and
// the module's own agent are told apart.
TEST_F(ScanTest, CodeNoFileHoldsIsListedByKindAndSizeOnly) {
    MemoryRegion jit = region_of(0x3000000, true, true);
    jit.anonymous = true;
    MemoryRegion written = region_of(0x3100000, false, true);
    written.anonymous = true;
    MemoryRegion memfd = region_of(0x3200000, false, true);
    memfd.image = memfd.memory_file = true;
    MemoryRegion deleted = region_of(0x3300000, false, true);
    deleted.image = deleted.deleted = true;
    MemoryRegion file_code = region_of(0x3400000, false, true);
    file_code.image = true;
    MemoryRegion heap = region_of(0x3500000, true, false);
    heap.anonymous = true;
    for (const MemoryRegion& region : {jit, written, memfd, deleted, file_code, heap}) {
        platform.add_region(region, Bytes(0x100 + (region.start >> 20 & 0xF) * 0x100));
    }
    // The agent: a memory file too, inside the module that holds its entry.
    static int agent_entry_stand_in = 0;
    const uintptr_t entry = reinterpret_cast<uintptr_t>(&agent_entry_stand_in);
    MemoryRegion agent = region_of(entry & ~uintptr_t(0xFFF), false, true);
    agent.image = agent.memory_file = true;
    platform.add_region(agent, Bytes(0x1000));
    platform.add_library("/agent.so", {{KX_AGENT_ENTRY, &agent_entry_stand_in}});
    m().agent.handle = platform.load_library("/agent.so");
    platform.set_modules({module("/usr/bin/game", 0x3400000, 0x1000), module("/proc/self/fd/5", agent.start, 0x1000)});

    const auto got = ask(peer::writable_code_query(), shared::kScanWritableCode);
    const auto code = first<peer::UnbackedCode>(got, peer::parse_writable_code_result);
    // The module list names the agent as the module's, not by its descriptor.
    const auto list = first<peer::ModuleList>(ask(peer::module_list_query(), shared::kScanModuleList), peer::parse_module_list);
    m().agent.handle = nullptr;
    ASSERT_TRUE(list);
    ASSERT_EQ(list->modules.size(), 1u);
    EXPECT_TRUE(list->modules[0].own_agent);
    EXPECT_EQ(list->modules[0].path, "");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->regions, 5);
    EXPECT_EQ(code->writable, 1);
    std::vector<std::string> listed;
    for (const peer::UnbackedRegion& region : code->listed) {
        listed.push_back(region.kind + " " + std::to_string(region.size) + (region.writable ? " wx" : ""));
    }
    std::vector<std::string> expected = {"anonymous 256 wx", "anonymous 512", "memfd 768", "deleted 1024", "agent 4096"};
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    for (const Bytes& message : got) EXPECT_FALSE(peer::parse_scan_finding(message));
}

// Code left execute-only is searched like any module code.
TEST_F(ScanTest, ExecuteOnlyCodeIsSearched) {
    Bytes code(0x2000, 0x90);
    std::copy(kMarker.begin(), kMarker.end(), code.begin() + 0x1234);
    MemoryRegion region = region_of(0x9000000, false, true);
    region.readable = false;
    region.image = true;
    platform.add_region(region, code);
    platform.set_modules({module("/opt/cheat/xonly.so", 0x9000000, 0x2000)});
    sign({*peer::pattern_signature_from_text(7, kMarkerText)});
    const auto got = ask(peer::memory_scan_query(), shared::kScanMemory);
    const auto found = findings(got, shared::kScanMemory);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].detail, "1234 /opt/cheat/xonly.so");
}

// ---- Code against its file (19)

void put(Bytes& bytes, size_t at, uint64_t value, int n) {
    for (int i = 0; i < n; ++i) bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// A 64-bit ELF file whose code sits at file offset 0x1000; its dynamic
// section asks the loader to write into the text when textrel.
Bytes elf_file(const Bytes& code, bool textrel) {
    Bytes file(0x1000 + code.size(), 0);
    std::memcpy(file.data(), "\x7f" "ELF", 4);
    file[4] = 2;  // 64-bit
    file[5] = 1;  // little-endian
    put(file, 0x20, 64, 8);
    put(file, 0x36, 56, 2);
    put(file, 0x38, 1, 2);
    put(file, 64, 2, 4);          // PT_DYNAMIC
    put(file, 64 + 8, 0x200, 8);  // at 0x200
    put(file, 64 + 32, 32, 8);
    put(file, 0x200, 30, 8);      // DT_FLAGS
    put(file, 0x208, textrel ? 4 : 0, 8);
    std::copy(code.begin(), code.end(), file.begin() + 0x1000);
    return file;
}

Bytes code_bytes(size_t size, uint8_t seed) {
    Bytes code(size);
    for (size_t i = 0; i < size; ++i) code[i] = uint8_t(i * 131 + seed + (i >> 9));
    return code;
}

MemoryRegion file_code_at(uintptr_t start, uint64_t file_offset) {
    MemoryRegion region = region_of(start, false, true);
    region.image = true;
    region.file_offset = file_offset;
    return region;
}

std::map<std::string, peer::CodeDifference> code_findings(const std::vector<Bytes>& messages) {
    std::map<std::string, peer::CodeDifference> out;
    for (const Bytes& message : messages) {
        const auto finding = peer::parse_scan_finding(message);
        if (!finding || finding->selector != shared::kScanCodeDiff) continue;
        const auto difference = peer::parse_code_finding(*finding);
        EXPECT_TRUE(difference) << finding->detail;
        if (difference) out[difference->module] = *difference;
    }
    return out;
}

// Each module's executable mappings against its file at their offsets:
// a patch across two chunks is found with where it starts and how many
// bytes differ; a large honest module read over several slices, its data
// mapping, the module's own agent and a memory file's code give nothing; a
// module whose text the loader relocates, whose file cannot be read or
// whose code is mapped writable (never read for a server) is told as not
// compared.
TEST_F(ScanTest, CodeThatDiffersFromItsFileIsToldWithWhereAndHowMuch) {
    const Bytes game_code = code_bytes(0x20000, 1);
    write_file("/usr/bin/game", elf_file(game_code, false));
    Bytes patched = game_code;
    for (size_t i = 0; i < 16; ++i) patched[0xFFF8 + i] ^= 0xFF;  // across the 64 KiB chunk boundary
    MemoryRegion header = region_of(0x400000, false, false);
    header.image = true;
    platform.add_region(header, Bytes(0x1000, 0x77));  // not code: never compared
    platform.add_region(file_code_at(0x401000, 0x1000), patched);

    const Bytes libc_code = code_bytes(0x100000, 2);
    write_file("/usr/lib/libc.so.6", elf_file(libc_code, false));
    platform.add_region(file_code_at(0x7000000, 0x1000), libc_code);

    const Bytes old_code = code_bytes(0x1000, 3);
    write_file("/usr/lib/libold.so", elf_file(old_code, true));
    Bytes relocated = old_code;
    relocated[10] ^= 1;
    platform.add_region(file_code_at(0x7200000, 0x1000), relocated);

    platform.add_region(file_code_at(0x7400000, 0x1000), code_bytes(0x1000, 4));  // its file is gone

    write_file("/usr/lib/libwx.so", elf_file(code_bytes(0x1000, 6), false));
    MemoryRegion writable_code = file_code_at(0x7500000, 0x1000);
    writable_code.writable = true;
    platform.add_region(writable_code, code_bytes(0x1000, 7));  // never read: writable

    MemoryRegion memfd = file_code_at(0x7600000, 0);
    memfd.memory_file = true;
    platform.add_region(memfd, code_bytes(0x1000, 5));
    static int agent_entry_stand_in = 0;
    const uintptr_t entry = reinterpret_cast<uintptr_t>(&agent_entry_stand_in);
    MemoryRegion agent = file_code_at(entry & ~uintptr_t(0xFFF), 0);
    platform.add_region(agent, Bytes(0x1000, 0xCC));
    write_file("/agent.so", Bytes(0x1000, 0x00));
    platform.add_library("/agent.so", {{KX_AGENT_ENTRY, &agent_entry_stand_in}});
    m().agent.handle = platform.load_library("/agent.so");

    platform.set_modules({module("/usr/bin/game", 0x400000, 0x21000), module("/usr/lib/libc.so.6", 0x7000000, 0x100000),
                          module("/usr/lib/libold.so", 0x7200000, 0x1000),
                          module("/opt/x/gone.so", 0x7400000, 0x1000, false),
                          module("/usr/lib/libwx.so", 0x7500000, 0x1000), module("/memfd:cheat (deleted)", 0x7600000, 0x1000, false),
                          module("/agent.so", agent.start, 0x1000)});

    const auto got = ask(peer::code_diff_query(), shared::kScanCodeDiff);
    m().agent.handle = nullptr;
    const auto result = first<peer::CodeDiffResult>(got, peer::parse_code_diff_result);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->modules, 5);
    EXPECT_EQ(result->differing, 1);
    EXPECT_EQ(result->skipped, 3);
    ASSERT_EQ(result->listed.size(), 1u);
    EXPECT_EQ(result->listed[0].module, "/usr/bin/game");
    EXPECT_EQ(result->listed[0].offset, 0x1000u + 0xFFF8u);
    EXPECT_EQ(result->listed[0].bytes, 16u);
    ASSERT_EQ(result->not_compared.size(), 3u);
    EXPECT_EQ(result->not_compared[0].reason, "textrel");
    EXPECT_EQ(result->not_compared[0].module, "/usr/lib/libold.so");
    EXPECT_EQ(result->not_compared[1].reason, "unreadable");
    EXPECT_EQ(result->not_compared[1].module, "/opt/x/gone.so");
    EXPECT_EQ(result->not_compared[2].reason, "writable");
    EXPECT_EQ(result->not_compared[2].module, "/usr/lib/libwx.so");
    // The request tells the finding too, once.
    const auto found = code_findings(got);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->second.offset, 0x10FF8u);
    EXPECT_EQ(found.begin()->second.bytes, 16u);
}

// A PE image loaded away from the base it was linked for: the loader's
// base relocations are made on the file's bytes and its import address
// table is left out, so the honest image compares equal; a patch does not.
TEST_F(ScanTest, ARelocatedPeImageComparesEqualAndAPatchDoesNot) {
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "PE32+" : "PE32");
        const uint64_t preferred = wide ? 0x180000000ull : 0x10000000ull;
        const uintptr_t base = wide ? uintptr_t(0x7F0000000ull) : uintptr_t(0x20000000);
        const uint64_t delta = uint64_t(base) - preferred;
        Bytes file(0x800, 0);
        file[0] = 'M';
        file[1] = 'Z';
        put(file, 0x3C, 0x80, 4);
        std::memcpy(&file[0x80], "PE\0\0", 4);
        put(file, 0x80 + 6, 2, 2);                     // two sections
        const size_t optional_size = wide ? 240 : 224;
        put(file, 0x80 + 20, optional_size, 2);
        const size_t optional = 0x98;
        put(file, optional, wide ? 0x20B : 0x10B, 2);
        if (wide) put(file, optional + 24, preferred, 8);
        else put(file, optional + 28, preferred, 4);
        const size_t directories = optional + (wide ? 112 : 96);
        put(file, optional + (wide ? 108 : 92), 16, 4);
        put(file, directories + 5 * 8, 0x2000, 4);     // base relocations
        put(file, directories + 5 * 8 + 4, 12, 4);
        put(file, directories + 12 * 8, 0x1100, 4);    // import address table, in the code
        put(file, directories + 12 * 8 + 4, 16, 4);
        const size_t sections = optional + optional_size;
        std::memcpy(&file[sections], ".text", 5);
        put(file, sections + 8, 0x1F0, 4);             // virtual size
        put(file, sections + 12, 0x1000, 4);
        put(file, sections + 16, 0x200, 4);
        put(file, sections + 20, 0x400, 4);
        put(file, sections + 36, 0x60000020, 4);       // code, execute, read
        std::memcpy(&file[sections + 40], ".reloc", 6);
        put(file, sections + 40 + 8, 12, 4);
        put(file, sections + 40 + 12, 0x2000, 4);
        put(file, sections + 40 + 16, 0x200, 4);
        put(file, sections + 40 + 20, 0x600, 4);
        put(file, sections + 40 + 36, 0x42000040, 4);
        for (size_t i = 0; i < 0x200; ++i) file[0x400 + i] = uint8_t(i * 7 + 3);
        // One block: an address at 0x1010 (64 or 32 bits) and one at 0x11FC
        // whose bytes run to the section's end.
        put(file, 0x600, 0x1000, 4);
        put(file, 0x604, 12, 4);
        put(file, 0x608, (wide ? 0xA000 : 0x3000) | 0x010, 2);
        put(file, 0x60A, 0x3000 | 0x1EC, 2);
        write_file("C:\\game\\game.dll", file);

        Bytes code(file.begin() + 0x400, file.begin() + 0x400 + 0x1F0);
        auto relocate = [&](size_t at, int n) {
            uint64_t value = 0;
            for (int i = n - 1; i >= 0; --i) value = (value << 8) | code[at + size_t(i)];
            put(code, at, value + delta, n);
        };
        relocate(0x10, wide ? 8 : 4);
        relocate(0x1EC, 4);
        for (size_t i = 0x100; i < 0x110; ++i) code[i] = uint8_t(0xA0 + i);  // imports bound
        platform.clear_memory();
        MemoryRegion text = file_code_at(base + 0x1000, 0);
        platform.add_region(text, code);
        platform.set_modules({module("C:\\game\\game.dll", base, 0x3000)});
        auto result = first<peer::CodeDiffResult>(ask(peer::code_diff_query(), shared::kScanCodeDiff),
                                                  peer::parse_code_diff_result);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->modules, 1);
        EXPECT_EQ(result->differing, 0);
        EXPECT_EQ(result->skipped, 0);

        code[0x80] ^= 0x55;
        code[0x83] ^= 0x55;
        platform.set_region_bytes(text.start, code);
        result = first<peer::CodeDiffResult>(ask(peer::code_diff_query(), shared::kScanCodeDiff),
                                             peer::parse_code_diff_result);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->listed.size(), 1u);
        EXPECT_EQ(result->listed[0].offset, 0x1080u);
        EXPECT_EQ(result->listed[0].bytes, 2u);
    }
}

// Without a request the module scan compares code too and tells each
// module once per server, however its patch grows.
TEST_F(ScanTest, TheScheduleTellsEachDifferingModuleOnce) {
    const Bytes code = code_bytes(0x4000, 9);
    write_file("/usr/bin/game", elf_file(code, false));
    write_file("/usr/lib/libm.so.6", elf_file(code, false));
    Bytes patched = code;
    patched[0x100] ^= 1;
    platform.add_region(file_code_at(0x401000, 0x1000), patched);
    platform.add_region(file_code_at(0x501000, 0x1000), code);
    platform.set_modules({module("/usr/bin/game", 0x400000, 0x5000), module("/usr/lib/libm.so.6", 0x500000, 0x5000)});
    auto told = [&](int seconds) {
        std::vector<Bytes> all;
        for (int i = 0; i < seconds * 1000 / m().settings.sleep_ms; ++i) {
            for (Bytes& message : collect(1)) all.push_back(std::move(message));
        }
        return all;
    };
    auto found = code_findings(told(60));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found["/usr/bin/game"].offset, 0x1100u);
    EXPECT_EQ(found["/usr/bin/game"].bytes, 1u);

    patched[0x200] ^= 1;
    platform.set_region_bytes(0x401000, patched);
    EXPECT_TRUE(code_findings(told(60)).empty()) << "told once";
    Bytes other = code;
    other[0x3FFF] ^= 1;
    platform.set_region_bytes(0x501000, other);
    found = code_findings(told(60));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found["/usr/lib/libm.so.6"].offset, 0x1000u + 0x3FFFu);
}

// The loader's list decides, not the environment: a hook that cleared
// LD_PRELOAD is listed, a variable naming nothing loaded is not, and
// neither is ever a finding.
TEST_F(ScanTest, PreloadsComeFromTheLoadersListWithDigestAndFileNameOnly) {
    const Bytes hook(4100, 0x5A);
    write_file("/usr/bin/game", Bytes(300, 1));
    write_file("/home/alice/bin/libhook.so", hook);
    write_file("/usr/lib/libMangoHud.so", Bytes(200, 2));
    write_file("/usr/lib/libc.so.6", Bytes(100, 3));
    LoadedModule first_hook = module("/home/alice/bin/libhook.so", 0x5000000, 0x1000);
    LoadedModule overlay = module("/usr/lib/libMangoHud.so", 0x6000000, 0x1000);
    LoadedModule missing = module("/gone/libgone.so", 0x6800000, 0x1000);
    first_hook.preloaded = overlay.preloaded = missing.preloaded = true;
    platform.set_modules({module("/usr/bin/game", 0x400000, 0x1000), first_hook, overlay, missing,
                          module("/usr/lib/libc.so.6", 0x7000000, 0x1000)});

    const auto got = ask(peer::preload_query(), shared::kScanPreload);
    const auto list = first<peer::PreloadList>(got, peer::parse_preload_result);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->preloaded, 3);
    ASSERT_EQ(list->modules.size(), 3u);
    EXPECT_EQ(list->modules[0].path, "libhook.so");
    EXPECT_EQ(list->modules[0].size, hook.size());
    EXPECT_EQ(list->modules[0].digest, peer::md5_hex(hook));
    EXPECT_EQ(list->modules[1].path, "libMangoHud.so");
    EXPECT_EQ(list->modules[1].digest, peer::md5_hex(Bytes(200, 2)));
    EXPECT_EQ(list->modules[2].path, "libgone.so");
    EXPECT_EQ(list->modules[2].digest, "-");
    for (const Bytes& message : got) EXPECT_FALSE(peer::parse_scan_finding(message));

    // Nothing preloaded: an empty list, whatever the variable says.
    platform.set_modules({module("/usr/bin/game", 0x400000, 0x1000), module("/usr/lib/libc.so.6", 0x7000000, 0x1000)});
    const auto none = first<peer::PreloadList>(ask(peer::preload_query(), shared::kScanPreload), peer::parse_preload_result);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->preloaded, 0);
    EXPECT_TRUE(none->modules.empty());
}

TEST_F(ScanTest, ProcessScanLooksAtTheUsersProcessesOnlyAndTellsOnlyMatches) {
    platform.add_process(100, "bash", "/usr/bin/bash");
    platform.add_process(101, "kxcheat", "/opt/cheat/kxcheat");
    platform.add_process(102, "renamed", "/opt/cheat/cheatengine");
    platform.add_process(103, "cheatengine", "/usr/bin/cheatengine", false);  // another user's
    // A module name record is not a question about processes.
    sign({peer::process_signature(31, "kxcheat"), peer::process_signature(32, "CheatEngine"),
          peer::name_signature(33, "bash")});
    const long reads_before = platform.process_reads();

    auto got = ask(peer::process_scan_query(), shared::kScanProcesses);
    const auto result = first<peer::ProcessScanResult>(got, peer::parse_process_scan_result);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->processes, 3);
    EXPECT_EQ(result->matches, 2);
    const auto found = findings(got, shared::kScanProcesses);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].detail, "101 kxcheat");
    EXPECT_EQ(found[1].detail, "102 CheatEngine") << "named by the record, not by what the process calls itself";
    EXPECT_EQ(platform.process_reads() - reads_before, 3) << "another user's process is never read";
    for (const Bytes& message : got) {
        const std::string text(message.begin(), message.end());
        EXPECT_EQ(text.find("bash"), std::string::npos) << "the list never leaves";
    }

    post_line("KX_SYSTEM 0");
    cycles(2);
    EXPECT_EQ(m().settings.system_reader, 1) << "fixed while connected";
    m().settings.system_reader = 0;
    got = ask(peer::process_scan_query(), shared::kScanProcesses);
    EXPECT_TRUE(first<peer::ProcessScanResult>(got, peer::parse_process_scan_result)->off);
    EXPECT_TRUE(findings(got, shared::kScanProcesses).empty());
}

// A cheat renamed to look like a kernel thread is found by its program's
// digest, named by its program's file name and never by its process id;
// each program is digested once, and again only when its file changed.
TEST_F(ScanTest, ARenamedProgramIsFoundByItsDigestWhichIsKeptUntilTheFileChanges) {
    Bytes cheat(300 * 1024, 0x3C);  // several chunks, so several slices
    cheat[5] = 1;
    write_file("/tmp/.x/kworker", cheat);
    write_file("/usr/bin/bash", Bytes(4000, 0x42));
    platform.add_process(200, "bash", "/usr/bin/bash");
    platform.add_process(201, "kworker/0:1", "/tmp/.x/kworker");
    platform.add_process(202, "gone", "/tmp/never-there");
    platform.set_program_identity(201, ProgramIdentity{1, 77, 0, 1000});
    sign({peer::program_signature_of(41, "kxcheat", cheat), peer::process_signature(42, "kxcheat")});

    auto got = ask(peer::process_scan_query(), shared::kScanProcesses);
    auto result = first<peer::ProcessScanResult>(got, peer::parse_process_scan_result);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->matches, 1) << "the name record matches nothing: the process took another name";
    auto found = findings(got, shared::kScanProcesses);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].signature_id, 41);
    const auto program = peer::parse_program_finding(found[0]);
    ASSERT_TRUE(program);
    EXPECT_EQ(program->digest, peer::md5_hex(cheat));
    EXPECT_EQ(program->program, "kworker");
    EXPECT_EQ(found[0].detail.find("201"), std::string::npos) << "no process id";
    EXPECT_EQ(platform.program_opens(), 2);

    // The same file (its identity unchanged) is not read again: the kept
    // digest still matches, although the bytes on disk were changed under it.
    Bytes changed = cheat;
    changed[9] = 2;
    write_file("/tmp/.x/kworker", changed);
    found = findings(ask(peer::process_scan_query(), shared::kScanProcesses), shared::kScanProcesses);
    EXPECT_EQ(found.size(), 1u);
    // A new modification time: digested afresh, and no longer the cheat.
    platform.set_program_identity(201, ProgramIdentity{1, 77, 0, 2000});
    got = ask(peer::process_scan_query(), shared::kScanProcesses);
    EXPECT_TRUE(findings(got, shared::kScanProcesses).empty());
    EXPECT_EQ(first<peer::ProcessScanResult>(got, peer::parse_process_scan_result)->matches, 0);
}

// A second process that writes the game through /proc/<pid>/mem holds that
// file open: it is named by its program's file name, needing no record,
// even behind thousands of other descriptors; a process whose descriptors
// the system keeps from us is passed over; KX_SYSTEM 0 looks at none.
TEST_F(ScanTest, AProcessHoldingTheGamesMemoryFileIsNamedByItsProgramOnly) {
    platform.add_process(300, "kworker", "/opt/x/kworker");
    platform.set_descriptors(300, 3000, true);
    platform.add_process(301, "bash", "/usr/bin/bash");
    platform.set_descriptors(301, 20, false);
    platform.add_process(302, "quiet", "/opt/x/quiet");
    platform.set_descriptors(302, 10, true, true);
    platform.add_process(303, "crowded", "/opt/x/crowded");
    platform.set_descriptors(303, size_t(shared::kMaxDescriptorsPerProcess) + 10, true);

    auto got = ask(peer::process_scan_query(), shared::kScanProcesses);
    const auto result = first<peer::ProcessScanResult>(got, peer::parse_process_scan_result);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->processes, 4);
    EXPECT_EQ(result->matches, 1);
    const auto found = findings(got, shared::kScanProcesses);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, shared::kFindingHolder);
    EXPECT_EQ(found[0].signature_id, 0);
    EXPECT_EQ(found[0].detail, "kworker");
    EXPECT_EQ(platform.descriptor_reads(), 3000 + 20 + shared::kMaxDescriptorsPerProcess)
        << "each process's descriptors read once, up to the bound";

    m().settings.system_reader = 0;
    const long reads = platform.descriptor_reads();
    got = ask(peer::process_scan_query(), shared::kScanProcesses);
    EXPECT_TRUE(first<peer::ProcessScanResult>(got, peer::parse_process_scan_result)->off);
    EXPECT_EQ(platform.descriptor_reads(), reads);
}

// The named functions: a hook copied into the game's folder and loaded
// ahead of libc, and an overlay preloaded ahead of the GL library, are
// told with the digest of their file and the usual provider's name; the
// system's own layering (libGL over libGLX, the sanitizer's runtime over
// libc), the program's own definitions and a lone provider are not.
TEST_F(ScanTest, InterposedFunctionsAreToldWithTheModuleReachedAndTheUsualProvider) {
    const Bytes hook(4100, 0x5A);
    write_file("/games/q3/libspeed.so", hook);
    write_file("/usr/lib/mangohud/libMangoHud.so", Bytes(300, 7));
    platform.set_modules({module("/games/q3/ioquake3", 0x400000, 0x1000), module("/games/q3/libspeed.so", 0x500000, 0x1000),
                          module("/usr/lib/mangohud/libMangoHud.so", 0x600000, 0x1000)});
    auto define = [&](const char* name, std::vector<std::pair<const char*, int>> definers) {
        FunctionLookup lookup;
        for (const auto& [path, flags] : definers) {
            FunctionDefinition d;
            std::snprintf(d.path, sizeof d.path, "%s", path);
            d.program = flags == 1;
            d.preloaded = flags == 2;
            lookup.definers.push_back(d);
        }
        lookup.reached = definers.empty() ? -1 : 0;
        platform.set_function(name, lookup);
    };
    define("nanosleep", {{"/games/q3/libspeed.so", 0}, {"/usr/lib/libc.so.6", 0}});
    define("glXSwapBuffers", {{"/usr/lib/mangohud/libMangoHud.so", 2}, {"/usr/lib/libGL.so.1", 0},
                              {"/usr/lib/libGLX.so.0", 0}, {"/games/q3/late.so", 0}});
    define("glXGetProcAddress", {{"/usr/lib/libGL.so.1", 0}, {"/usr/lib/libGLX.so.0", 0}});
    define("clock_gettime", {{"/usr/lib/libasan.so.8", 0}, {"/usr/lib/libc.so.6", 0}});
    define("SDL_GL_SwapWindow", {{"/games/q3/ioquake3", 1}, {"/usr/lib/libSDL2-2.0.so.0", 0}});
    define("dlsym", {{"/games/q3/libonly.so", 0}});

    auto got = ask(peer::interposed_query({"nanosleep", "glXSwapBuffers", "glXGetProcAddress", "clock_gettime",
                                           "SDL_GL_SwapWindow", "dlsym", "undefined_anywhere"}),
                   shared::kScanInterposed);
    const auto result = first<peer::InterposedFunctions>(got, peer::parse_interposed_result);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->named, 7);
    EXPECT_EQ(result->interposed, 2);
    ASSERT_EQ(result->listed.size(), 2u);
    EXPECT_EQ(result->listed[0].function, "nanosleep");
    EXPECT_EQ(result->listed[0].module, "libspeed.so");
    EXPECT_EQ(result->listed[0].size, hook.size());
    EXPECT_EQ(result->listed[0].digest, peer::md5_hex(hook));
    EXPECT_EQ(result->listed[0].provider, "libc.so.6");
    EXPECT_EQ(result->listed[1].function, "glXSwapBuffers");
    EXPECT_EQ(result->listed[1].module, "libMangoHud.so");
    EXPECT_EQ(result->listed[1].provider, "libGLX.so.0") << "the last definer among the system's libraries";
    for (const Bytes& message : got) {
        EXPECT_FALSE(peer::parse_scan_finding(message)) << "information, never a finding";
        const std::string text(message.begin(), message.end());
        EXPECT_EQ(text.find("/games"), std::string::npos) << "file names only";
    }

    // Anything but a short list of C identifiers is refused whole.
    std::string many, long_text(1050, 'a');  // within a message, past what a request holds
    for (int i = 0; i <= shared::kMaxInterposedNames; ++i) many += "f" + std::to_string(i) + " ";
    for (const std::string& argument : {std::string(), std::string("   "), std::string("1abc"), std::string("a-b"),
                                        std::string("a\tb"), std::string("dlsym dlsym"), many,
                                        std::string(size_t(shared::kMaxFunctionName) + 1, 'f'), long_text}) {
        got = ask(peer::server_query(std::string(1, shared::kScanInterposed) + argument), shared::kScanInterposed);
        const auto refused = first<peer::InterposedFunctions>(got, peer::parse_interposed_result);
        ASSERT_TRUE(refused) << argument;
        EXPECT_TRUE(refused->refused) << argument;
    }
    platform.set_lookups_known(false);
    got = ask(peer::interposed_query({"nanosleep"}), shared::kScanInterposed);
    EXPECT_TRUE(first<peer::InterposedFunctions>(got, peer::parse_interposed_result)->unknown);
}

// The oracle attack: a server sends 128 process names a message, round
// after round, to learn which programs of its choosing the player runs.
TEST_F(ScanTest, AServerMayLookForAFewProcessNamesInARun) {
    for (int i = 0; i < 200; ++i) platform.add_process(1000 + i, ("app" + std::to_string(i)).c_str(), "/usr/bin/x");
    auto round = [&](int first, bool clear) {
        std::vector<ScanSignature> records;
        for (int i = 0; i < shared::kMaxSignatures; ++i) {
            records.push_back(peer::process_signature(i + 1, "app" + std::to_string(first + i)));
        }
        std::vector<peer::SignatureAnswer> answers;
        for (const Bytes& message : peer::signature_messages(records, clear)) {
            post(message);
            for (const Bytes& got : collect(4)) {
                if (auto answer = peer::parse_signature_answer(got)) answers.push_back(*answer);
            }
        }
        return answers;
    };
    auto reported = [&]() {
        std::set<std::string> names;
        for (const auto& f : findings(ask(peer::process_scan_query(), shared::kScanProcesses), shared::kScanProcesses)) {
            names.insert(f.detail.substr(f.detail.find(' ') + 1));
        }
        return names;
    };

    auto answers = round(0, true);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back().held, shared::kMaxProcessNamesPerServer);
    int refused = 0;
    for (const auto& a : answers) refused += a.refused;
    EXPECT_EQ(refused, shared::kMaxSignatures - shared::kMaxProcessNamesPerServer);
    ASSERT_FALSE(answers.front().reasons.empty());
    EXPECT_EQ(answers.front().reasons.front().second, "bound");
    EXPECT_EQ(reported().size(), size_t(shared::kMaxProcessNamesPerServer));

    // "clear" and fresh names, or the held ids renamed: nothing more is asked.
    answers = round(64, true);
    EXPECT_EQ(answers.back().held, 0);
    EXPECT_TRUE(reported().empty());
    // The names it asked already it may ask again.
    answers = round(0, true);
    EXPECT_EQ(answers.back().held, shared::kMaxProcessNamesPerServer);
    EXPECT_EQ(reported().size(), size_t(shared::kMaxProcessNamesPerServer));

    // Leaving and joining again (the game's code can queue a reconnect)
    // gives the same server nothing more.
    reset_scans_for_server(m());
    EXPECT_EQ(m().scans.signatures.apply("1 process app100\n", 17).held, 0);
    EXPECT_EQ(m().scans.signatures.apply("1 process app3\n", 15).held, 1);

    // Another server has a bound of its own, and all of them together one
    // for the run, so sending the player on to more addresses gains little.
    int taken = shared::kMaxProcessNamesPerServer;
    for (int server = 0; server < 8; ++server) {
        std::snprintf(m().server_address, sizeof m().server_address, "10.0.1.%d", server);
        reset_scans_for_server(m());
        for (int i = 0; i < shared::kMaxProcessNamesPerServer; ++i) {
            const std::string record = "1 process other" + std::to_string(server * 100 + i) + "\n";
            taken += m().scans.signatures.apply(record.c_str(), int(record.size())).refused == 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(taken, shared::kMaxProcessNamesPerRun);
}

// The tracking attack: two servers (or one server under two names) compare
// what 'P' and 'X' gave them to link the player, or read the serials.
TEST_F(ScanTest, EachServerGetsItsOwnDriveValuesAndNoSerial) {
    const std::vector<std::string> serials = {"ext4:6d1c", "C:1A2B3C4D"};
    platform.set_drives(serials);
    struct View {
        std::vector<std::pair<std::string, std::string>> drives;
        std::string digest;
    };
    auto view = [&](const std::string& key) {
        View v;
        for (const Bytes& query : {peer::drive_fingerprint_query(key), peer::drive_digest_query(key)}) {
            const char selector = char(query[1]);
            const auto got = ask(query, selector);
            for (const Bytes& message : got) {
                const std::string text(message.begin(), message.end());
                for (const char* serial : {"6d1c", "1A2B3C4D", "6D1C", "1a2b3c4d"}) {
                    EXPECT_EQ(text.find(serial), std::string::npos) << "a serial left: " << text;
                }
            }
            const auto answer = first<peer::DriveFingerprint>(got, peer::parse_drive_fingerprint);
            EXPECT_TRUE(answer && !answer->off);
            if (!answer) continue;
            if (answer->digest) v.digest = answer->text;
            else v.drives = answer->drives;
        }
        return v;
    };
    auto values = [](const View& v) {
        std::set<std::string> all = {v.digest};
        for (const auto& d : v.drives) all.insert(d.second);
        return all;
    };
    auto unrelated = [&](const View& a, const View& b) {
        for (const std::string& value : values(a)) {
            if (values(b).count(value) != 0) return false;
        }
        return true;
    };

    const View first_view = view("server-alpha-key");
    ASSERT_EQ(first_view.drives.size(), 2u);
    EXPECT_EQ(first_view.drives[0].first, "C");
    EXPECT_EQ(first_view.drives[1].first, "ext4");
    EXPECT_EQ(first_view.digest.size(), 32u);
    // Not the plain digest of the identifiers that every server got before.
    EXPECT_NE(first_view.digest, peer::md5_hex(Bytes{'C', ':', '1', 'A', '2', 'B', '3', 'C', '4', 'D', ' ', 'e', 'x',
                                                     't', '4', ':', '6', 'd', '1', 'c'}));

    // Stable for that server: asked again, and after the module reads its
    // secret back from its home (a new start).
    EXPECT_EQ(values(view("server-alpha-key")), values(first_view));
    m().scans.fingerprint_secret_known = false;
    EXPECT_EQ(values(view("server-alpha-key")), values(first_view));

    // The same server with another key, and another server that sends the
    // first one's key: nothing in common.
    EXPECT_TRUE(unrelated(view("server-beta-key"), first_view));
    copy_bounded(m().server_address, "10.0.0.6", sizeof m().server_address - 1);
    EXPECT_TRUE(unrelated(view("server-alpha-key"), first_view));

    m().settings.system_reader = 0;
    const auto off = first<peer::DriveFingerprint>(ask(peer::drive_digest_query(), shared::kScanDriveDigest),
                                                   peer::parse_drive_fingerprint);
    ASSERT_TRUE(off);
    EXPECT_TRUE(off->off);
}

TEST_F(ScanTest, DriverAndSummaryAnswer) {
    auto got = ask(peer::driver_query(), shared::kScanDriver);
    EXPECT_EQ(first<bool>(got, peer::parse_driver_result), false);
    EXPECT_EQ(cb(KX_CB_PROTECTION), 1);

    const std::vector<ScanSignature> sent = {peer::name_signature(5, "a.dll"), peer::digest_signature(6, std::string(32, 'A'))};
    sign(sent);
    const auto summary = first<peer::SignatureSummary>(ask(peer::signature_summary_query(), shared::kScanSignatureSummary),
                                                       peer::parse_signature_summary);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->count, 2);
    EXPECT_EQ(summary->names, 1);
    EXPECT_EQ(summary->digests, 1);
    EXPECT_EQ(summary->digest, peer::signature_list_digest(sent));

}

// A hostile server's digests: only the code of the game's modules, in
// ranges of 16 bytes or more inside one mapping; everything else, the
// game's heap and data among it, gets the same refusal, mapped or not.
TEST_F(ScanTest, MemoryDigestReadsOnlyModuleCode) {
    install_cheat();  // game.exe at 0x400000 (0x2000 bytes), kxcheat.so at 0x9000000
    Bytes code(0x1000);
    for (size_t i = 0; i < code.size(); ++i) code[i] = uint8_t(i * 7);
    const Bytes secret = {'r', 'c', 'o', 'n', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '1', '2', '3', '4'};
    Bytes data(0x1000, 0);
    std::copy(secret.begin(), secret.end(), data.begin());
    platform.add_memory(0x400000, code, false, true, false);   // game.exe's code
    platform.add_memory(0x401000, data, true, false, false);   // its data, inside the module
    platform.add_memory(0x5000000, secret, true, false, true); // the heap
    platform.add_memory(0x5100000, code, false, true, true);   // anonymous code
    platform.add_memory(0x5200000, code, false, true, false);  // a file's code in no module
    platform.add_memory(0x5300000, code, true, true, false);   // writable code
    platform.add_memory(0x9000000, code, false, true, false);  // kxcheat.so's code
    host.rec().base_address = 0x400000;
    const struct {
        uint64_t offset;
        int length;
        const char* module;
        bool digested;
    } cases[] = {
        {0x100, 0x200, "", true},          {0x100, 16, "", true},         {0xFF0, 16, "", true},
        {0x100, 1, "", false},             {0x100, 15, "", false},        {0x100, 0, "", false},
        {0x100, -16, "", false},           {0x0, 0x10001, "", false},
        {0xFF0, 32, "", false},            {0x1000, 16, "", false},       {0x4C00000, 16, "", false},
        {0x4C00000, 1, "", false},         {0x4D00000, 16, "", false},    {0x4E00000, 16, "", false},
        {0x4F00000, 16, "", false},        {0x5000000, 16, "", false},
        {0xFFFFFFFFFFFFFFF0ull, 0x20, "", false},
        {0x200, 0x100, "KXCHEAT.SO", true}, {0x200, 8, "kxcheat.so", false}, {0x1000, 16, "kxcheat.so", false},
        {0x200, 16, "nothere.so", false},   {0x100, 16, "game.exe", true},
    };
    std::string refusal;
    for (const auto& t : cases) {
        const auto got = first<peer::MemoryDigest>(
            ask(peer::memory_digest_query(t.offset, t.length, t.module), shared::kScanMemoryDigest),
            peer::parse_memory_digest);
        ASSERT_TRUE(got) << std::hex << t.offset << " " << t.length << " " << t.module;
        EXPECT_EQ(got->digested, t.digested) << std::hex << t.offset << " " << t.length << " " << t.module;
        EXPECT_EQ(got->offset, t.offset);
        EXPECT_EQ(got->length, t.length);
        EXPECT_EQ(got->module, t.module);
        if (t.digested) {
            EXPECT_EQ(got->digest,
                      peer::md5_hex(Bytes(code.begin() + long(t.offset), code.begin() + long(t.offset) + t.length)));
        } else {
            EXPECT_TRUE(got->digest.empty());
        }
    }
}

TEST_F(ScanTest, TooManyWaitingScansAreAnsweredBusy) {
    std::vector<Bytes> frames;
    for (int i = 0; i < kMaxWaitingScans + 1; ++i) {
        frames.push_back(server->frame(peer::tracer_query()));
        cb(KX_CB_EVENT_PACKET, kx_word(frames.back().size()), reinterpret_cast<kx_word>(frames.back().data()));
    }
    int busy = 0, answered = 0;
    for (const Bytes& got : collect(60)) {
        const auto result = peer::parse_scan_result(got);
        if (!result) continue;
        (result->busy ? busy : answered) += 1;
    }
    EXPECT_EQ(busy, 1);
    EXPECT_EQ(answered, kMaxWaitingScans);
}

TEST_F(ScanTest, SignatureAnswerNamesRefusedLinesAndANewServerForgetsTheList) {
    post(peer::text_message('S', "1 name ok.dll\n2 name bad/name\n3 pattern 00 FF\n"));
    const auto answer = first<peer::SignatureAnswer>(collect(4), peer::parse_signature_answer);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->held, 1);
    EXPECT_EQ(answer->refused, 2);
    EXPECT_EQ(answer->reasons, (std::vector<std::pair<int, std::string>>{{2, "name"}, {3, "mask"}}));

    host.server_address = "10.0.0.6:961";
    cycles(2);
    EXPECT_TRUE(m().scans.signatures.items().empty());
}

TEST_F(ScanTest, FolderListingNamesOnlyFilesInsideTheStartDirectory) {
    namespace fs = std::filesystem;
    write_file("C:\\game\\baseq3\\pak0.pk3", Bytes(10));
    write_file("C:\\game\\baseq3\\autoexec.cfg", Bytes(10));
    write_file("C:\\game\\baseq3\\maps\\q3dm1.bsp", Bytes(10));
    write_file("C:\\secret.txt", Bytes(10));
    const fs::path game = platform.host_path("C:\\game");
    std::error_code error;
    fs::create_symlink(platform.host_path("C:\\secret.txt"), game / "baseq3" / "link.txt", error);
    if (!error) fs::create_directory_symlink(platform.host_path("C:\\"), game / "escape", error);
    if (error) GTEST_SKIP() << "no symbolic links here";

    auto listing = first<peer::FolderListing>(ask(peer::folder_query("baseq3"), shared::kScanFolder), peer::parse_folder_listing);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->names, (std::vector<std::string>{"autoexec.cfg", "pak0.pk3"})) << "no folder, no link out";
    EXPECT_FALSE(listing->more);

    for (const char* outside : {"..", "../..", "baseq3/../..", "/", "\\", "C:\\", "escape", "escape/game", "/etc"}) {
        listing = first<peer::FolderListing>(ask(peer::folder_query(outside), shared::kScanFolder), peer::parse_folder_listing);
        ASSERT_TRUE(listing) << outside;
        EXPECT_TRUE(listing->names.empty()) << outside << ": " << (listing->names.empty() ? "" : listing->names[0]);
    }
    listing = first<peer::FolderListing>(ask(peer::folder_query(""), shared::kScanFolder), peer::parse_folder_listing);
    ASSERT_TRUE(listing);
    EXPECT_TRUE(listing->names.empty()) << "the start directory holds folders only";
    // The module's home lies inside the game's folder here; its files stay unnamed.
    write_file("C:\\game\\kx\\regname.dat", Bytes(10));
    listing = first<peer::FolderListing>(ask(peer::folder_query("kx"), shared::kScanFolder), peer::parse_folder_listing);
    ASSERT_TRUE(listing);
    EXPECT_TRUE(listing->names.empty());
}

// The schedule reports what it finds once per server: the start-up scan's
// findings once the link is keyed, the quick checks on their timer, and the
// memory-range scan's patterns without any request.
TEST_F(ScanTest, ThePlayerIsToldOfARequestedScanOnceItHasRead) {
    TracerState tracer;
    tracer.known = tracer.attached = true;
    tracer.process_id = 777;
    std::snprintf(tracer.name, sizeof tracer.name, "gdb");
    platform.set_tracer(tracer);
    host.printed.clear();
    post(peer::tracer_query());
    const std::string told = "The game server ran a scan: tracer check (kx_SentList shows what was sent)";
    for (int i = 0; i < 100 && !host.printed_contains(told); ++i) {
        collect(1);
        if (!host.printed_contains(told)) continue;
        // Said with the answer queued, never ahead of it.
        const SentRecord& last = m().sent_log.slots[(m().sent_log.count - 1) % kSentLogSlots];
        EXPECT_STREQ(last.kind, "tracer check");
    }
    EXPECT_EQ(host.count_printed(told), 1);
    EXPECT_EQ(host.count_printed("Scan finding sent to the game server: tracer 777 gdb"), 1);
}

class ScheduleTest : public ScanTest {
protected:
    void SetUp() override {}
};

TEST_F(ScheduleTest, FindingsGoOutOncePerServerWithoutARequest) {
    TracerState tracer;
    tracer.known = tracer.attached = true;
    tracer.process_id = 55;
    platform.set_tracer(tracer);
    ScanTest::SetUp();  // start-up saw the tracer; the handshake keyed the link

    int tracer_reports = 0;
    auto count = [&](const std::vector<Bytes>& got) {
        for (const auto& f : findings(got, shared::kScanTracer)) tracer_reports += f.kind == shared::kFindingTracer;
    };
    // Told while settling, once, though both start-up and the quick checks saw it.
    EXPECT_EQ(m().scans.startup_count, 1);
    count(settled);
    EXPECT_EQ(tracer_reports, 1);
    platform.advance(70000);
    count(collect(20));
    EXPECT_EQ(tracer_reports, 1) << "already told";

    // A pattern in code, found by the memory-range scan on its own.
    Bytes code(0x1000, 0xCC);
    std::copy(kMarker.begin(), kMarker.end(), code.begin() + 0x40);
    platform.set_modules({module("/opt/cheat/kxcheat.so", 0x8000000, 0x1000)});
    platform.add_memory(0x8000000, code, false, true, false);
    sign({*peer::pattern_signature_from_text(41, kMarkerText)});
    std::vector<peer::ScanFinding> patterns;
    for (int i = 0; i < 40 && patterns.empty(); ++i) patterns = findings(collect(1), shared::kScanMemory);
    ASSERT_EQ(patterns.size(), 1u);
    EXPECT_EQ(patterns[0].signature_id, 41);
    EXPECT_EQ(patterns[0].detail, "40 /opt/cheat/kxcheat.so");
}

// A cheat arriving mid-game is told by the schedule within a minute, and
// what a requested scan told is not told again.
TEST_F(ScanTest, EachCheatIsToldOnceAndALateOneWithinAMinute) {
    write_file("/usr/bin/game", Bytes(300, 1));
    write_file("/opt/a/first.so", Bytes(200, 2));
    write_file("/opt/b/second.so", Bytes(100, 3));
    std::vector<LoadedModule> modules = {module("/usr/bin/game", 0x400000, 0x1000)};
    platform.set_modules(modules);
    sign({peer::name_signature(1, "first.so"), peer::name_signature(2, "second.so")});
    collect(100);
    modules.push_back(module("/opt/a/first.so", 0x5000000, 0x1000));
    platform.set_modules(modules);
    const auto asked = findings(ask(peer::module_scan_query(), shared::kScanModules), shared::kScanModules);
    ASSERT_EQ(asked.size(), 1u);

    auto told = [&](int seconds) {
        std::vector<peer::ScanFinding> out;
        for (int i = 0; i < seconds * 1000 / m().settings.sleep_ms; ++i) {
            for (Bytes& message : collect(1)) {
                if (auto finding = peer::parse_scan_finding(message)) out.push_back(*finding);
            }
        }
        return out;
    };
    EXPECT_TRUE(told(90).empty()) << "the request told it already";
    modules.push_back(module("/opt/b/second.so", 0x6000000, 0x1000));
    platform.set_modules(modules);
    const auto late = told(60);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].signature_id, 2);
    EXPECT_EQ(late[0].detail, "/opt/b/second.so");
    EXPECT_TRUE(told(60).empty()) << "once";
}

// A game started from a desktop menu or a shell runs in the player's home.
// A server that asks for the player's key or lists the folders there gets
// nothing, unless the host names the game's own folder, which is then all
// it reaches. Paths that leave name the home "~", never the account.
class PlayersHomeTest : public ScanTest {
protected:
    explicit PlayersHomeTest(std::string named = "") : named_(std::move(named)) {}
    void SetUp() override {
        platform.set_player_homes({"/home/alice"});
        write_file("/home/alice/.ssh/id_ed25519", Bytes(400, 7));
        write_file("/home/alice/.ssh/known_hosts", Bytes(100, 1));
        write_file("/home/alice/.q3a/baseq3/q3key", Bytes(32, 3));
        write_file("/home/alice/Documents/taxes.txt", Bytes(50, 4));
        write_file("/usr/lib/ioquake3/baseq3/pak0.pk3", Bytes(64, 9));
        platform.set_current_directory("/home/alice");
        std::snprintf(host.rec().home_dir, sizeof host.rec().home_dir, "/home/alice/.q3a/kx/");
        host.game_folder = named_;
        ScanTest::SetUp();
    }
    std::optional<peer::FilePieceAnswer> piece(const std::string& path) {
        post(peer::file_piece_query(path, 0, 64));
        return first<peer::FilePieceAnswer>(collect(4), peer::parse_file_piece_answer);
    }
    std::optional<peer::FolderListing> listing(const std::string& folder) {
        return first<peer::FolderListing>(ask(peer::folder_query(folder), shared::kScanFolder), peer::parse_folder_listing);
    }

    std::string named_;
};

TEST_F(PlayersHomeTest, NothingUnderThePlayersHomeIsReachable) {
    for (const char* path : {".ssh/id_ed25519", ".ssh\\known_hosts", ".q3a/baseq3/q3key", "Documents/taxes.txt"}) {
        const auto got = piece(path);
        ASSERT_TRUE(got) << path;
        EXPECT_FALSE(got->found) << path;
    }
    for (const char* folder : {".ssh", "Documents", "", ".q3a/baseq3"}) {
        const auto got = listing(folder);
        ASSERT_TRUE(got) << folder;
        EXPECT_TRUE(got->names.empty()) << folder << ": " << got->names.front();
    }
    EXPECT_EQ(host.count_printed("file queries are answered NOT_FOUND"), 1) << "said once";
    EXPECT_EQ(host.count_printed("is the player's home folder"), 1);
}

class NamedGameFolderTest : public PlayersHomeTest {
protected:
    NamedGameFolderTest() : PlayersHomeTest("/usr/lib/ioquake3") {}
};

TEST_F(NamedGameFolderTest, TheHostsGameFolderIsServedAndNothingElse) {
    const auto pak = piece("baseq3/pak0.pk3");
    ASSERT_TRUE(pak);
    EXPECT_TRUE(pak->found);
    EXPECT_EQ(pak->size, 64);
    EXPECT_EQ(listing("baseq3")->names, std::vector<std::string>{"pak0.pk3"});
    for (const char* path : {".ssh/id_ed25519", "../../../home/alice/.ssh/id_ed25519", "/home/alice/.ssh/id_ed25519"}) {
        const auto got = piece(path);
        ASSERT_TRUE(got) << path;
        EXPECT_FALSE(got->found) << path;
    }
    EXPECT_TRUE(listing(".ssh")->names.empty());
    EXPECT_EQ(host.count_printed("NOT_FOUND"), 0);
}

TEST_F(NamedGameFolderTest, PathsSentToTheServerNameTheHomeAsTilde) {
    write_file("/home/alice/.q3a/kx/dll/kxag.so", Bytes(900, 5));
    write_file("/home/alice/bin/aimbot.so", Bytes(700, 6));
    write_file("/usr/lib/ioquake3/ioquake3", Bytes(300, 8));
    platform.set_modules({module("/usr/lib/ioquake3/ioquake3", 0x400000, 0x1000),
                          module("/home/alice/.q3a/kx/dll/kxag.so", 0x5000000, 0x1000),
                          module("/home/alice/bin/aimbot.so", 0x6000000, 0x1000, false)});
    host.cvars["fs_homepath"] = "/home/alice/.q3a";
    sign({peer::name_signature(5, "aimbot.so")});

    std::vector<Bytes> got = ask(peer::module_scan_query(), shared::kScanModules);
    const auto named = findings(got, shared::kScanModules);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].detail, "~/bin/aimbot.so");
    const auto list = first<peer::ModuleList>(ask(peer::module_list_query(), shared::kScanModuleList), peer::parse_module_list);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->modules.size(), 2u);
    EXPECT_EQ(list->modules[0].path, "~/.q3a/kx/dll/kxag.so");
    EXPECT_EQ(list->modules[1].path, "~/bin/aimbot.so");
    const auto facts = first<peer::ModuleFacts>(ask(peer::module_facts_query("kxag.so"), shared::kScanModuleFacts),
                                               peer::parse_module_facts);
    ASSERT_TRUE(facts && facts->found);
    EXPECT_EQ(facts->module.path, "~/.q3a/kx/dll/kxag.so");
    post(peer::cvar_value_query("fs_homepath"));
    const auto value = first<peer::CvarReport>(collect(4), peer::parse_cvar_report);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->value, "~/.q3a");
}

}  // namespace
}  // namespace kx::test
