// Loaded code against its file on the real system: every module of this
// honest process (the program, libc, libstdc++, the sanitizers' runtime)
// compares equal; the fixture library's code patched in memory is found,
// where and how much, also once left execute-only.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "protection/scan_engine.h"
#include "support/code_comparison.h"

namespace kx {
namespace {

using test::compare_whole_module;

// Keeps the fixture library loaded for one test and holds a snapshot of the process's modules and
// memory regions, which list() takes and the comparisons read.
class CodeCompareTest : public ::testing::Test {
protected:
    void SetUp() override {
        library_ = dlopen(KX_CODE_FIXTURE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        code_ = reinterpret_cast<uint8_t*>(dlsym(library_, "kx_code_fixture"));
        ASSERT_NE(code_, nullptr);
        // Under a user-mode emulator (qemu-i386) the system sees the
        // emulator's memory and mappings, not this program's.
        const std::vector<uint8_t> known(64, 1);
        // The buffer starts as zeros and the source holds ones, so a read that reports success but
        // delivers other memory is caught by the last byte, and a short read by its count.
        uint8_t probe[64] = {};
        if (platform_.read_memory(reinterpret_cast<uintptr_t>(known.data()), probe, sizeof probe) != sizeof probe ||
            probe[63] != 1) {
            GTEST_SKIP() << "this process's memory is not the system's view of it";
        }
    }
    // Runs after a failed or skipped SetUp as well, when the library may not have been loaded.
    void TearDown() override {
        if (library_ != nullptr) dlclose(library_);
    }

    // Takes both snapshots anew. Call it after a change of page rights, or the regions still
    // describe the old ones.
    void list() {
        ASSERT_TRUE(platform_.loaded_modules(modules_));
        ASSERT_TRUE(platform_.memory_regions(regions_));
    }
    // The result points into modules_ and becomes invalid with the next list(); an address outside
    // the listed modules gives null.
    const LoadedModule* module_holding(const void* address) const {
        const auto at = reinterpret_cast<uintptr_t>(address);
        for (const LoadedModule& module : modules_) {
            // The first test keeps the unsigned subtraction from wrapping for addresses below the
            // base.
            if (at >= module.base && at - module.base < module.mapped_size) return &module;
        }
        return nullptr;
    }
    // Sets the pages that hold [at, at + length) to rights, true when done.
    static bool protect(uint8_t* at, size_t length, int rights) {
        // Rounds the start down and the end up, since mprotect works on whole pages. With pages of
        // 4096 bytes, 16 bytes at 0x1FF8 give 0x1000 to 0x3000, so both pages they touch are
        // changed. The mask relies on the page size being a power of two.
        const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
        const uintptr_t from = reinterpret_cast<uintptr_t>(at) & ~(page - 1);
        const uintptr_t to = (reinterpret_cast<uintptr_t>(at) + length + page - 1) & ~(page - 1);
        return mprotect(reinterpret_cast<void*>(from), to - from, rights) == 0;
    }
    // Writes bytes into the code as a cheat would: made writable, written,
    // its rights put back (or left execute-only).
    static bool write_code(uint8_t* at, const uint8_t* bytes, size_t length, int rights_after) {
        // The page loses its execute right while it is written, so nothing on it may run until the
        // rights are set again.
        if (!protect(at, length, PROT_READ | PROT_WRITE)) return false;
        // Volatile keeps the compiler from dropping or merging the writes.
        volatile uint8_t* target = at;
        for (size_t i = 0; i < length; ++i) target[i] = bytes[i];
        return protect(at, length, rights_after);
    }

    PosixPlatform platform_;
    void* library_ = nullptr;
    uint8_t* code_ = nullptr;
    std::vector<LoadedModule> modules_;
    std::vector<MemoryRegion> regions_;
};

TEST_F(CodeCompareTest, AnHonestProcessComparesEqualModuleByModule) {
    list();
    int compared = 0;
    std::vector<std::string> names;
    for (const LoadedModule& module : modules_) {
        const test::CodeOutcome outcome = compare_whole_module(platform_, module, regions_);
        EXPECT_EQ(outcome.skip, CodeSkip::none) << module.path;
        EXPECT_EQ(outcome.code.differing, 0u) << module.path << " at " << std::hex << outcome.code.first;
        EXPECT_FALSE(outcome.code.short_read) << module.path;
        // A module without any compared code does not count, so the total below cannot be met by
        // modules that were merely looked at.
        if (outcome.code.compared > 0) {
            compared += 1;
            names.emplace_back(file_name_of(module.path));
        }
    }
    auto has = [&](const char* prefix) {
        for (const std::string& name : names) {
            // Searching backwards from position 0 can match only at the start, so a name with a
            // version behind the prefix, such as libc.so.6, is accepted.
            if (name.rfind(prefix, 0) == 0) return true;
        }
        return false;
    };
    EXPECT_TRUE(has("libc.so") && has("libstdc++.so") && has("kxcodefix.so")) << compared << " compared";
    // The three libraries named above are not enough; at least one more module has to have been
    // compared.
    EXPECT_GE(compared, 4);
}

TEST_F(CodeCompareTest, PatchedCodeIsFoundWhereItStartsAlsoWhenExecuteOnly) {
    // The patch starts inside the function and not at its first byte, so the reported offset has
    // to be exact.
    uint8_t* at = code_ + 64;
    uint8_t original[16], patch[16];
    std::memcpy(original, at, sizeof original);
    // XOR with a value other than zero changes every byte, for example 00 to A5, so exactly 16
    // bytes must differ.
    for (size_t i = 0; i < sizeof patch; ++i) patch[i] = uint8_t(original[i] ^ 0xA5);

    struct Case {
        const char* name;
        const uint8_t* bytes;
        int rights;
        uint64_t differing;
    };
    // The cases build on each other: the second writes the same patch again over the first and
    // changes only the final rights, and the last restores the saved bytes, which must bring the
    // count back to 0.
    const Case cases[] = {
        {"patched, read and execute again", patch, PROT_READ | PROT_EXEC, 16},
        {"patched, left execute-only", patch, PROT_EXEC, 16},
        {"put back", original, PROT_READ | PROT_EXEC, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_code(at, c.bytes, sizeof patch, c.rights));
        // Repeated in each round because the rights have just changed; the module is then looked
        // up in the new list.
        list();
        const LoadedModule* fixture = module_holding(at);
        ASSERT_NE(fixture, nullptr);
        const test::CodeOutcome outcome = compare_whole_module(platform_, *fixture, regions_);
        ASSERT_EQ(outcome.skip, CodeSkip::none);
        EXPECT_FALSE(outcome.code.short_read);
        EXPECT_EQ(outcome.code.differing, c.differing);
        if (c.differing > 0) {
            // The position is reported as an offset from the module's base, not as an address.
            EXPECT_EQ(outcome.code.first, reinterpret_cast<uintptr_t>(at) - fixture->base);
        }
    }
}

}  // namespace
}  // namespace kx
