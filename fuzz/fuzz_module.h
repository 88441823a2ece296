// The module of the fuzz targets: a fake platform whose files stay in memory,
// a fake host, and the module over them, started as a game starts it, with a
// home directory that every file the module writes must stay inside.
//
// A target whose input reaches only some parts of the module keeps one
// started module for the whole process: after each input the files, the
// clock, the random source and the host go back to how the start left them,
// and the target's own reset puts back the module parts its input reaches.
// A target whose input reaches the whole module (commands, configuration
// files, every server message) starts a module for each input, which over
// files in memory costs little.
//
// With KX_FUZZ_CHECK_RESET set in the environment, every input of a kept
// module also runs on a module started for it alone, and both must leave the
// same transcript (what the module printed, sent, asked of the host and
// wrote): a difference means that the reset missed something an earlier
// input changed, so that a finding might not reproduce from its input alone.
// scripts/fuzz.sh replays the corpora so.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "fixed_random.h"
#include "host/callbacks.h"
#include "host/entry.h"
#include "host/module.h"
#include "platform/fake/fake_platform.h"
#include "readable.h"
#include "support/fake_host.h"

namespace kx::fuzz {

inline constexpr const char* kHome = "C:\\game\\kx\\";  // C:\game is the fake current directory
inline constexpr const char* kGameFolder = "C:\\game\\";
inline constexpr uint32_t kStartTick = 100000;

// Files in memory; the fixed random source; no fault guard; and a trap
// on any file operation outside the home directory (or a folder the target
// lets the module read), and on a path that holds a drive colon past its
// own drive prefix.
class HomeOnlyPlatform final : public FakePlatform {
public:
    HomeOnlyPlatform() : FakePlatform(FakeFiles::in_memory), home_(folder(kHome)) {}

    // A file of the home holding these bytes, for the module to read.
    void put_file(const char* name, const void* data, size_t size) {
        const std::string path = std::string(kHome) + name;
        if (!memory_files()->replace(host_path(path.c_str()), data, size)) std::abort();
    }
    // The module may also read (never write) below this module folder.
    void allow_reading(const char* module_folder) { readable_ = folder(module_folder); }

    bool system_random(void* out, size_t length) override {
        fuzz_random(out, length);
        return true;
    }

    // No guard: a fault in the module's cycle is a finding, which the guard
    // would turn into an "O/S Exception Notice" (and its two signal handler
    // swaps a call cost more than most cycles).
    GuardOutcome guarded_call(void (*fn)(void*), void* context) override {
        fn(context);
        return GuardOutcome::completed;
    }

    bool make_directory(const char* path) override { return writable(path) && FakePlatform::make_directory(path); }
    bool remove_file(const char* path) override { return writable(path) && FakePlatform::remove_file(path); }
    bool make_writable(const char* path) override { return writable(path) && FakePlatform::make_writable(path); }
    std::FILE* open_file(const char* path, const char* mode) override {
        const bool writes = mode != nullptr && std::strpbrk(mode, "wa+") != nullptr;
        return (writes ? writable(path) : readable(path)) ? FakePlatform::open_file(path, mode) : nullptr;
    }
    bool replace_file(const char* path, const void* data, size_t length) override {
        return writable(path) && FakePlatform::replace_file(path, data, length);
    }
    void* load_verified_library(const char* path, size_t limit, const LibraryCheck& accept) override {
        return readable(path) ? FakePlatform::load_verified_library(path, limit, accept) : nullptr;
    }

private:
    std::string folder(const char* module_folder) const {
        std::string host = host_path(module_folder);
        while (!host.empty() && host.back() == '/') host.pop_back();
        return host;
    }
    static bool below(const std::string& host, const std::string& folder) {
        return host == folder || host.compare(0, folder.size() + 1, folder + "/") == 0;
    }
    bool readable(const char* path) const { return check(path, !readable_.empty(), "read"); }
    bool writable(const char* path) const { return check(path, false, "write"); }
    bool check(const char* path, bool may_read_elsewhere, const char* what) const {
        if (path == nullptr) return false;
        if (std::strlen(path) > 2 && std::strchr(path + 2, ':') != nullptr) {
            std::fprintf(stderr, "path with a drive colon inside: %s\n", path);
            std::abort();
        }
        const std::string host = host_path(path);
        if (!below(host, home_) && !(may_read_elsewhere && below(host, readable_))) {
            std::fprintf(stderr, "file %s outside the home directory: %s\n", what, path);
            std::abort();
        }
        return true;
    }

    std::string home_;
    std::string readable_;  // empty: the home only
};

// One module over its own platform and host, its home at kHome.
struct Rig {
    HomeOnlyPlatform platform;
    test::FakeHost host;
    Module m{platform};

    Rig() {
        restart_random();
        set_callback_module(&m);
        platform.set_tick(kStartTick);
        std::snprintf(host.rec().home_dir, sizeof host.rec().home_dir, "%s", kHome);
    }
    ~Rig() { set_callback_module(nullptr); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    void begin() { module_ca(m, host.record(), 0); }
    // ca calls far enough apart that each runs a cycle.
    void cycles(int n) {
        for (int i = 0; i < n; ++i) {
            platform.advance(static_cast<uint32_t>(m.settings.sleep_ms));
            module_ca(m, host.record(), 0);
        }
    }
};

// A part of the module made anew, as the module's constructor leaves it.
template <typename Part>
void renew(Part& part) {
    std::destroy_at(&part);
    std::construct_at(&part);
}

// The server link as a started module has it: no traffic and nothing
// queued (the queue keeps its storage), the envelope's constants.
inline void renew_link(Module& m) {
    const uint32_t modulus = m.link.envelope_modulus;
    const uint32_t exponent = m.link.envelope_exponent;
    RecordList queue = std::move(m.link.send_queue);
    queue.set_count(0);
    renew(m.link);
    m.link.envelope_modulus = modulus;
    m.link.envelope_exponent = exponent;
    m.link.send_queue = std::move(queue);
    renew(m.sent_log);  // what the answers left in the player's list of sends
}

// What a module did since the host and platform last forgot their calls, and
// every file and folder it holds.
inline std::string transcript(Rig& rig) {
    std::string out;
    auto add = [&out](const char* what, const void* data, size_t length) {
        out += what;
        out += ' ';
        out += std::to_string(length);
        out += ':';
        out.append(static_cast<const char*>(data), length);
        out += '\n';
    };
    auto add_text = [&add](const char* what, const std::string& text) { add(what, text.data(), text.size()); };
    for (const std::string& line : rig.host.printed) add_text("print", line);
    for (const auto& [name, argument] : rig.host.actions) add_text("action", name + " " + argument);
    for (const auto& bytes : rig.host.sent) add("send", bytes.data(), bytes.size());
    for (const auto& to : rig.host.sent_to) {
        add_text("send_to", to.address + ":" + std::to_string(to.port));
        add("bytes", to.bytes.data(), to.bytes.size());
    }
    for (const auto& [code, text] : rig.host.service_calls) add_text("service", std::to_string(code) + " " + text);
    for (const auto& call : rig.host.reader_calls) {
        add_text("frame", std::to_string(call.x) + " " + std::to_string(call.y) + " " + std::to_string(call.width) +
                              " " + std::to_string(call.height));
    }
    for (const auto& datagram : rig.platform.sent()) {
        add_text("datagram", datagram.address + ":" + std::to_string(datagram.port));
        add("bytes", datagram.bytes.data(), datagram.bytes.size());
    }
    const MemoryFiles::Snapshot files = rig.platform.memory_files()->snapshot();
    for (const std::string& folder : files.directories) add_text("folder", folder);
    for (const auto& [path, bytes] : files.files) {
        add_text("file", path);
        add("bytes", bytes.data(), bytes.size());
    }
    return out;
}

// How a target drives the module.
struct Target {
    void (*prepare)(Rig&);  // the host and platform before the start; may be null
    // Puts back the module parts an input reaches, on a module kept for the
    // whole process, after each input; null: every input gets a module
    // started for it. Its first call comes right after the start, so that a
    // part copied into a static there holds what the start left in it.
    void (*reset)(Rig&);
    void (*run)(Rig&, const uint8_t* data, size_t size);
};

// A rig started once, and how the start left the platform and the host.
// The reset comes after each input, so that what an input allocated is
// freed within its own run: libFuzzer takes more allocations than frees in
// a run for a possible leak, and checks the whole heap then.
class KeptModule {
public:
    explicit KeptModule(const Target& target) {
        if (target.prepare != nullptr) target.prepare(rig_);
        rig_.begin();
        files_ = rig_.platform.memory_files()->snapshot();
        tick_ = rig_.platform.tick();
        random_ = g_random_state;
        record_ = rig_.host.rec();
        cvars_ = rig_.host.cvars;
        random_numbers_ = rig_.m.random;
        mt_ = rig_.m.mt;
        reset(target);
    }

    Rig& rig() {
        set_callback_module(&rig_.m);
        return rig_;
    }

    // Files, clock, random source and host as the start left them, with
    // their records forgotten, and the module's generators, which almost
    // every path draws from; then the module parts the target names.
    void reset(const Target& target) {
        rig_.platform.memory_files()->restore(files_);
        rig_.platform.set_tick(tick_);
        g_random_state = random_;
        rig_.platform.forget_calls();
        rig_.host.rec() = record_;
        rig_.host.cvars = cvars_;
        rig_.host.forget_calls();
        rig_.m.random = random_numbers_;
        rig_.m.mt = mt_;
        target.reset(rig_);
    }

private:
    Rig rig_;
    MemoryFiles::Snapshot files_;
    uint32_t tick_ = 0;
    uint64_t random_ = 0;
    HostInterface record_{};
    std::map<std::string, std::string> cvars_;
    Random15 random_numbers_;
    Mt19937 mt_;
};

inline void run_fresh(const Target& target, Rig& rig, const uint8_t* data, size_t size) {
    if (target.prepare != nullptr) target.prepare(rig);
    rig.begin();
    rig.platform.forget_calls();
    rig.host.forget_calls();
    target.run(rig, data, size);
}

inline int run_input(const Target& target, const uint8_t* data, size_t size) {
    if (target.reset == nullptr) {
        Rig rig;
        run_fresh(target, rig, data, size);
        return 0;
    }
    static const bool check = std::getenv("KX_FUZZ_CHECK_RESET") != nullptr;
    std::string expected;
    if (check) {
        Rig alone;
        run_fresh(target, alone, data, size);
        expected = transcript(alone);
    }
    static KeptModule kept(target);
    Rig& rig = kept.rig();
    target.run(rig, data, size);
    if (check) {
        const std::string got = transcript(rig);
        if (got != expected) {
            size_t at = 0;
            while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
            const size_t line = expected.rfind('\n', at == 0 ? 0 : at - 1);
            const size_t from = line == std::string::npos ? 0 : line + 1;
            std::fprintf(stderr, "reset incomplete: a kept module did otherwise than a new one, from byte %zu\n"
                                 "new:  %s\nkept: %s\n",
                         at - from, kxtools::readable(expected.substr(from), 160).c_str(),
                         kxtools::readable(got.substr(from), 160).c_str());
            std::abort();
        }
    }
    kept.reset(target);
    return 0;
}

}  // namespace kx::fuzz
