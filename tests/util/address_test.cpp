#include "util/address.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>

#include "platform/platform.h"

namespace kx {
namespace {

// Only names and routines mean anything here; the rest answers defaults.
class NamePlatform : public Platform {
public:
    std::map<std::string, std::array<uint8_t, 4>> names;
    std::map<std::string, void*> routines;
    int lookups = 0;

    bool lookup_host(const char* name, uint8_t address[4]) override {
        ++lookups;
        auto it = names.find(name);
        if (it == names.end()) return false;
        std::memcpy(address, it->second.data(), 4);
        return true;
    }
    void* find_routine(void*, const char* name) override {
        auto it = routines.find(name);
        return it == routines.end() ? nullptr : it->second;
    }

    uint32_t tick() override { return 0; }
    int64_t calendar_time() override { return 0; }
    LocalTime local_time() override { return {}; }
    std::string current_directory() override { return {}; }
    bool make_directory(const char*) override { return false; }
    bool remove_file(const char*) override { return false; }
    bool make_writable(const char*) override { return false; }
    std::FILE* open_file(const char*, const char*) override { return nullptr; }
    uint32_t process_id() override { return 0; }
    MemoryInfo memory_info() override { return {}; }
    void* load_library(const char*) override { return nullptr; }
    void free_library(void*) override {}
    int udp_open() override { return -1; }
    bool udp_set_nonblocking(int) override { return false; }
    bool udp_set_reuse(int) override { return false; }
    bool udp_bind(int, uint16_t) override { return false; }
    int udp_receive(int, void*, int) override { return 0; }
    int udp_send_to(int, const char*, uint16_t, const void*, int) override { return -1; }
    void udp_close(int) override {}
    GuardOutcome guarded_call(void (*fn)(void*), void* context) override {
        fn(context);
        return GuardOutcome::completed;
    }
    const char* library_extension() const override { return ".so"; }
    char platform_letter() const override { return 'L'; }
};

TEST(ResolveDottedQuad, DottedAddressIsCopiedWithoutLookup) {
    NamePlatform platform;
    for (const char* name : {"1.2.3.4", "255.255.255.255", "0.0.0.0", "010.1.1.1"}) {
        char result[16] = "garbage";
        EXPECT_EQ(resolve_dotted_quad(platform, name, result), 1) << name;
        EXPECT_STREQ(result, name);
    }
    EXPECT_EQ(platform.lookups, 0);
}

TEST(ResolveDottedQuad, OtherNamesAreLookedUp) {
    NamePlatform platform;
    platform.names["master.example"] = {192, 168, 200, 7};
    // Texts that only look numeric must reach the lookup too.
    platform.names["1.2.3.256"] = {9, 9, 9, 9};
    platform.names["1.2.3"] = {8, 8, 8, 8};
    platform.names["1.2.3.4.5"] = {7, 7, 7, 7};
    platform.names["0001.2.3.4"] = {6, 6, 6, 6};
    struct Case {
        const char* name;
        const char* expected;
    };
    for (const Case& c : {Case{"master.example", "192.168.200.7"}, Case{"1.2.3.256", "9.9.9.9"},
                          Case{"1.2.3", "8.8.8.8"}, Case{"1.2.3.4.5", "7.7.7.7"},
                          Case{"0001.2.3.4", "6.6.6.6"}}) {
        char result[16];
        EXPECT_EQ(resolve_dotted_quad(platform, c.name, result), 1) << c.name;
        EXPECT_STREQ(result, c.expected) << c.name;
    }
    EXPECT_EQ(platform.lookups, 5);
}

TEST(ResolveDottedQuad, FailureLeavesResultEmpty) {
    NamePlatform platform;
    for (const char* name : {"unknown.example", "", static_cast<const char*>(nullptr)}) {
        char result[16] = "stale";
        EXPECT_EQ(resolve_dotted_quad(platform, name, result), 0);
        EXPECT_STREQ(result, "");
    }
}

TEST(ResolveDottedQuad, NameAndResultMayBeTheSameBuffer) {
    NamePlatform platform;
    platform.names["host"] = {10, 0, 0, 1};
    char buffer[16] = "host";
    EXPECT_EQ(resolve_dotted_quad(platform, buffer, buffer), 1);
    EXPECT_STREQ(buffer, "10.0.0.1");

    char dotted[16] = "127.0.0.1";
    EXPECT_EQ(resolve_dotted_quad(platform, dotted, dotted), 1);
    EXPECT_STREQ(dotted, "127.0.0.1");

    char missing[16] = "nowhere";
    EXPECT_EQ(resolve_dotted_quad(platform, missing, missing), 0);
    EXPECT_STREQ(missing, "");
}

TEST(FindProc, AsksThePlatformOnlyForARealLibrary) {
    NamePlatform platform;
    int routine = 0;
    platform.routines["a"] = &routine;
    int library = 0;
    EXPECT_EQ(find_proc(platform, &library, "a"), &routine);
    EXPECT_EQ(find_proc(platform, &library, "b"), nullptr);
    EXPECT_EQ(find_proc(platform, nullptr, "a"), nullptr);
}

}  // namespace
}  // namespace kx
