#include "util/address.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>

#include "platform/fake/fake_platform.h"

namespace kx {
namespace {

// Names and routines from plain maps, with a count of lookups.
class NamePlatform : public FakePlatform {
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
