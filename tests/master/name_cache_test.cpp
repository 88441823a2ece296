#include "master/name_cache.h"

#include <cstring>
#include <set>

#include "master/master_fixture.h"

namespace kx::test {
namespace {

using Address = std::array<uint8_t, 4>;

class NameCacheTest : public MasterTest {
protected:
    void load_cache(const std::vector<std::pair<std::string, Address>>& entries, size_t extra = 0) {
        peer::Bytes bytes = peer::name_cache_file(entries);
        bytes.insert(bytes.end(), extra, 0x5A);
        write_home("kxns.dat", std::string(bytes.begin(), bytes.end()));
        start();
    }
    std::string text_of(const char* name) {
        char result[16] = "untouched";
        cached_address_text(m(), name, result);
        return result;
    }
};

TEST_F(NameCacheTest, PeerWrittenFileOfTwentyBytesHoldsTwoEntries) {
    load_cache({{"Master.Example.NET", {10, 1, 2, 3}}, {"other.example.net", {192, 0, 2, 44}}}, 4);
    EXPECT_EQ(m().name_cache_count, 2u);
    EXPECT_EQ(text_of("master.example.net"), "10.1.2.3");  // names match ignoring case
    EXPECT_EQ(text_of("OTHER.example.net"), "192.0.2.44");
    EXPECT_EQ(text_of("unknown.example.net"), "");
}

TEST_F(NameCacheTest, NameHeldTwiceGivesBothAddressesOverRepeatedLookups) {
    load_cache({{"a.example.net", {10, 0, 0, 1}}, {"b.example.net", {10, 0, 0, 9}}, {"a.example.net", {10, 0, 0, 2}}});
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) seen.insert(text_of("a.example.net"));
    EXPECT_EQ(seen, (std::set<std::string>{"10.0.0.1", "10.0.0.2"}));
}

TEST_F(NameCacheTest, DottedAddressesNeedNoCache) {
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"10.20.30.40", "10.20.30.40"},
        {"10.20.30.40:16567", "10.20.30.40"},  // a port may follow
        {"300.1.2.3", "44.1.2.3"},             // parts kept modulo 256
        {"1.2.3", ""},                         // three parts are a name
        {"1.2.3.4.5", ""},
        {"1.2.3.x", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(text_of(c.name), c.text) << c.name;
    EXPECT_EQ(text_of(""), "untouched");
    EXPECT_EQ(text_of(nullptr), "untouched");
}

TEST_F(NameCacheTest, FillGivesUnknownNamesThemselvesAsAddress) {
    load_cache({{"known.example.net", {10, 9, 8, 7}}});
    Directory d;
    d.count = 3;
    std::strcpy(d.entries[0].name, "KNOWN.EXAMPLE.NET");
    std::strcpy(d.entries[1].name, "UNKNOWN.EXAMPLE.NET");
    std::strcpy(d.entries[2].address, "kept");
    fill_directory_addresses(m(), d);
    EXPECT_STREQ(d.entries[0].address, "10.9.8.7");
    EXPECT_STREQ(d.entries[1].address, "UNKNOWN.EXAMPLE.NET");
    EXPECT_STREQ(d.entries[2].address, "kept");
}

}  // namespace
}  // namespace kx::test
