// Loaded code against its file on Windows (under Wine in CI): an honest
// process compares equal; a DLL that the loader had to move away from the
// base it was linked for compares equal once its base relocations are made
// on the file's bytes, and 16 bytes patched into its code are found, where
// and how many.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/windows_headers.h"
#include "support/code_comparison.h"

namespace kx {
namespace {

const LoadedModule* module_holding(const std::vector<LoadedModule>& modules, const void* address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (const LoadedModule& module : modules) {
        if (at >= module.base && at - module.base < module.mapped_size) return &module;
    }
    return nullptr;
}

bool write_code(uint8_t* at, const uint8_t* bytes, size_t length) {
    DWORD old = 0;
    if (!VirtualProtect(at, length, PAGE_EXECUTE_READWRITE, &old)) return false;
    std::memcpy(at, bytes, length);
    DWORD ignored = 0;
    return VirtualProtect(at, length, old, &ignored) != 0;
}

// Every module of this honest process (the system's DLLs, as Wine ships
// them too) is its file's, byte for byte.
TEST(Win32CodeCompare, AnHonestProcessComparesEqualModuleByModule) {
    Platform& platform = system_platform();
    std::vector<LoadedModule> modules;
    std::vector<MemoryRegion> regions;
    ASSERT_TRUE(platform.loaded_modules(modules));
    ASSERT_TRUE(platform.memory_regions(regions));
    int compared = 0;
    for (const LoadedModule& module : modules) {
        const test::CodeOutcome outcome = test::compare_whole_module(platform, module, regions);
        EXPECT_EQ(outcome.skip, CodeSkip::none) << module.path;
        EXPECT_FALSE(outcome.code.short_read) << module.path;
        EXPECT_EQ(outcome.code.differing, 0u) << module.path << " first at " << std::hex << outcome.code.first;
        compared += outcome.code.compared > 0;
    }
    EXPECT_GE(compared, 4);
}

TEST(Win32CodeCompare, AnImageMovedFromItsBaseComparesEqualAndAPatchDoesNot) {
    // The fixture's linked base kept taken (by this reservation, or by what
    // a long suite already put there), so the loader must move it.
    void* const linked = reinterpret_cast<void*>(uintptr_t(KX_CODE_FIXTURE_BASE));
    void* taken = VirtualAlloc(linked, 0x100000, MEM_RESERVE, PAGE_NOACCESS);
    if (taken == nullptr) {
        MEMORY_BASIC_INFORMATION info{};
        ASSERT_NE(VirtualQuery(linked, &info, sizeof info), 0u);
        ASSERT_NE(info.State, DWORD(MEM_FREE)) << "the base could not be kept taken";
    }
    HMODULE library = LoadLibraryA(KX_CODE_FIXTURE_PATH);
    ASSERT_NE(library, nullptr);
    EXPECT_NE(reinterpret_cast<uintptr_t>(library), uintptr_t(KX_CODE_FIXTURE_BASE));
    auto* code = reinterpret_cast<uint8_t*>(GetProcAddress(library, "kx_code_fixture"));
    ASSERT_NE(code, nullptr);

    Platform& platform = system_platform();
    std::vector<LoadedModule> modules;
    std::vector<MemoryRegion> regions;
    auto compare_fixture = [&] {
        EXPECT_TRUE(platform.loaded_modules(modules));
        EXPECT_TRUE(platform.memory_regions(regions));
        const LoadedModule* fixture = module_holding(modules, code);
        EXPECT_NE(fixture, nullptr);
        return fixture != nullptr ? std::make_pair(*fixture, test::compare_whole_module(platform, *fixture, regions))
                                  : std::make_pair(LoadedModule{}, test::CodeOutcome{});
    };
    auto [fixture, honest] = compare_fixture();
    EXPECT_EQ(honest.skip, CodeSkip::none);
    EXPECT_GT(honest.code.compared, 256u);
    EXPECT_FALSE(honest.code.fixups.empty()) << "the code holds base relocations";
    EXPECT_EQ(honest.code.differing, 0u) << "first at " << std::hex << honest.code.first;

    uint8_t* at = code + 64;
    uint8_t original[16], patch[16];
    std::memcpy(original, at, sizeof original);
    for (size_t i = 0; i < sizeof patch; ++i) patch[i] = uint8_t(original[i] ^ 0xA5);
    ASSERT_TRUE(write_code(at, patch, sizeof patch));
    auto [moved, patched] = compare_fixture();
    ASSERT_TRUE(write_code(at, original, sizeof original));
    EXPECT_EQ(patched.skip, CodeSkip::none);
    EXPECT_EQ(patched.code.differing, 16u);
    EXPECT_EQ(patched.code.first, uint64_t(reinterpret_cast<uintptr_t>(at) - moved.base));

    FreeLibrary(library);
    if (taken != nullptr) VirtualFree(taken, 0, MEM_RELEASE);
}

}  // namespace
}  // namespace kx
