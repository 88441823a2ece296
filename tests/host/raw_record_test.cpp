// Drives the built module through a host record filled by raw byte offsets,
// so that a layout mistake cannot hide behind the header. 32-bit x86 only:
// there the offsets are the contract.
#if defined(__i386__)

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/module_copy.h"

namespace {

using kx::test::ModuleCopy;

std::vector<std::string> g_printed;
std::string g_cl_kestrix = "1";

__attribute__((cdecl)) int32_t raw_service(int code, char* buffer) {
    if (code == 103 && std::strcmp(buffer, "cl_kestrix") == 0) {
        std::strcpy(buffer, g_cl_kestrix.c_str());
        return 0;
    }
    if (code == 105) {
        buffer[0] = '\0';
        return 0;
    }
    return 1;
}
__attribute__((cdecl)) void raw_print(const char* text, int) { g_printed.emplace_back(text); }
__attribute__((cdecl)) void raw_action(const char*, const char*) {}
__attribute__((cdecl)) void raw_send(int, const void*) {}
__attribute__((cdecl)) void raw_send_to(const char*, int, int, const void*) {}

void put32(unsigned char* record, int offset, uint32_t value) { std::memcpy(record + offset, &value, 4); }
uint32_t get32(const unsigned char* record, int offset) {
    uint32_t v;
    std::memcpy(&v, record + offset, 4);
    return v;
}
template <typename F>
uint32_t address_of(F* f) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(f));
}

typedef const char*(__attribute__((cdecl)) * CaFn)(void*, int);
typedef int32_t(__attribute__((cdecl)) * CbFn)(void*, int, int32_t, int32_t, int32_t);
typedef const char*(__attribute__((cdecl)) * DigestFn)(const void*, int, int);

TEST(RawRecord, ModuleBindsThroughByteOffsets) {
    ModuleCopy lib;
    ASSERT_TRUE(lib.loaded()) << lib.error();
    auto ca = lib.symbol<CaFn>("ca");
    auto cb = lib.symbol<CbFn>("cb");
    ASSERT_NE(ca, nullptr);
    ASSERT_NE(cb, nullptr);

    std::string home = testing::TempDir() + "kx_raw_home/";
    // The module on the system's platform looks up no master server name.
    std::filesystem::create_directories(home);
    std::ofstream(home + "kxcl.cfg", std::ios::binary) << "KX_LAN 1\r\n";
    alignas(4) unsigned char record[424] = {};
    put32(record, 0, 0x264B8BABu);
    std::memcpy(record + 85, home.c_str(), home.size() + 1);
    put32(record, 376, address_of(raw_action));
    put32(record, 380, address_of(raw_service));
    put32(record, 384, address_of(raw_print));
    put32(record, 388, address_of(raw_send));
    put32(record, 400, address_of(raw_send_to));

    EXPECT_EQ(cb(record, 17, 0, 0, 0), 1289);
    EXPECT_EQ(ca(record, 0), nullptr);
    // The module wrote its callbacks at 4, 408, 412 and 416, and its prefix at 53.
    EXPECT_NE(get32(record, 4), 0u);
    EXPECT_NE(get32(record, 408), 0u);
    EXPECT_NE(get32(record, 412), 0u);
    EXPECT_NE(get32(record, 416), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(record + 53), "[skipnotify]Kestrix Client");
    auto digest = reinterpret_cast<DigestFn>(static_cast<uintptr_t>(get32(record, 4)));
    EXPECT_STREQ(digest("abc", 3, 0), "900150983CD24FB0D6963F7D28E17F72");
    bool banner = false;
    for (const auto& line : g_printed) banner |= line.find("Kestrix Client (v1.289") != std::string::npos;
    EXPECT_TRUE(banner);
    EXPECT_EQ(cb(record, 113, 0, 0, 0), 1);
}

TEST(RawRecord, WrongMagicThroughByteOffsets) {
    ModuleCopy lib;
    ASSERT_TRUE(lib.loaded()) << lib.error();
    auto ca = lib.symbol<CaFn>("ca");
    ASSERT_NE(ca, nullptr);
    alignas(4) unsigned char record[424] = {};
    put32(record, 0, 0x11112222u);
    put32(record, 376, address_of(raw_action));
    put32(record, 380, address_of(raw_service));
    put32(record, 384, address_of(raw_print));
    put32(record, 388, address_of(raw_send));
    put32(record, 400, address_of(raw_send_to));
    g_printed.clear();
    EXPECT_STREQ(ca(record, 0), "KX ERROR: Client Failed to Initialize");
    ASSERT_FALSE(g_printed.empty());
    EXPECT_NE(g_printed.back().find("(2222)"), std::string::npos);
}

}  // namespace

#endif
