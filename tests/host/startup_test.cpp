#include "host/startup.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "kxpeer/master.h"
#include "support/connected_fixture.h"
#include "support/module_fixture.h"
#include "util/random15.h"

namespace kx::test {
namespace {

namespace fs = std::filesystem;

class StartupTest : public ModuleTest {
protected:
    bool exists(const char* module_path) { return fs::exists(platform.host_path(module_path)); }
    bool root_is_empty() {
        // The fake's own current directory is there from the start.
        // Generic form: the iterator joins with the system's separator.
        std::string cwd = fs::path(platform.host_path(platform.current_directory().c_str())).generic_string();
        bool empty = true;
        for (const auto& entry : fs::recursive_directory_iterator(platform.root())) {
            if (entry.is_directory() && cwd.rfind(entry.path().generic_string(), 0) == 0) continue;
            ADD_FAILURE() << "made " << entry.path();
            empty = false;
        }
        return empty;
    }
    size_t asked_for(const std::string& name) {
        size_t n = 0;
        for (const auto& call : host.service_calls) n += call.first == KX_SVC_CVAR && call.second == name;
        return n;
    }
};

TEST_F(StartupTest, DormantWhileSwitchedOffTouchesNothing) {
    host.cvars["cl_kestrix"] = "0";
    host.rec().magic = 0xDEAD;  // not even looked at
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ca(0), nullptr);
        platform.advance(100);
    }
    EXPECT_FALSE(m().initialised);
    EXPECT_FALSE(m().enabled);
    EXPECT_TRUE(root_is_empty());
    EXPECT_TRUE(host.printed.empty());
    EXPECT_EQ(asked_for("cl_kestrix"), 3u) << "retried on every call";
    host.rec().host_service = nullptr;
    EXPECT_EQ(ca(0), nullptr);
    EXPECT_FALSE(m().initialised);
}

TEST_F(StartupTest, SuppliedHomeIsUsedAsItStands) {
    std::snprintf(host.rec().home_dir, sizeof host.rec().home_dir, "C:\\game\\kx\\");
    start();
    EXPECT_STREQ(m().home_directory, "C:\\game\\kx\\");
    EXPECT_EQ(asked_for("fs_homepath"), 0u);
    for (const char* dir : {"C:\\game\\kx", "C:\\game\\kx\\scrnshot", "C:\\game\\kx\\dll", "C:\\game\\kx\\htm"}) {
        EXPECT_TRUE(fs::is_directory(platform.host_path(dir))) << dir;
    }
}

// Cases named by their place: a name made of the case's bytes would hold
// addresses that differ from one run of the program to the next.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return "case" + std::to_string(info.index);
}

struct HomeCase {
    const char* homepath;  // null: the variable is missing
    const char* expected;
    const char* record;    // the record's home_dir, which the agent's load fills by its own rule
};

class HomeRuleTest : public StartupTest, public ::testing::WithParamInterface<HomeCase> {};

TEST_P(HomeRuleTest, HomeComesFromTheHomePathVariable) {
    platform.set_current_directory("E:\\games\\q3");
    fs::create_directories(platform.host_path("D:\\data"));
    if (GetParam().homepath != nullptr) host.cvars["fs_homepath"] = GetParam().homepath;
    ASSERT_EQ(ca(0), nullptr);
    EXPECT_STREQ(m().home_directory, GetParam().expected);
    // Start-up keeps its own result to itself; the record is filled only when
    // the agent is looked for, by the rule of host_home_file.
    EXPECT_STREQ(host.rec().home_dir, GetParam().record);
    EXPECT_TRUE(fs::is_directory(platform.host_path((std::string(GetParam().expected) + "scrnshot").c_str())));
}

INSTANTIATE_TEST_SUITE_P(Rules, HomeRuleTest,
                         ::testing::Values(HomeCase{"D:\\data", "D:\\data\\kx\\", "D:\\data\\kx\\"},
                                           HomeCase{"D:\\data\\", "D:\\data\\kx\\", "D:\\data\\kx\\"},
                                           HomeCase{"", "\\kx\\", "E:\\games\\q3\\kx\\"},
                                           HomeCase{nullptr, "E:\\games\\q3\\kx\\", "fs_homepath\\kx\\"}),
                         case_name<HomeCase>);

// The game folder: the host's, else the start directory unless that is the
// player's home, above it, or holds the module's home.
struct GameFolderCase {
    const char* start;
    const char* named;     // what the host answers; empty: no answer
    const char* expected;  // empty: no file is reachable
};

class GameFolderRuleTest : public StartupTest, public ::testing::WithParamInterface<GameFolderCase> {};

TEST_P(GameFolderRuleTest, OnlyTheGamesOwnFolderIsEverServed) {
    for (const char* folder : {"C:\\Users\\alice\\Documents", "E:\\q3", "D:\\data\\kx"}) {
        fs::create_directories(platform.host_path(folder));
    }
    platform.set_player_homes({"C:\\Users\\alice"});
    platform.set_current_directory(GetParam().start);
    host.game_folder = GetParam().named;
    std::snprintf(host.rec().home_dir, sizeof host.rec().home_dir, "D:\\data\\kx\\");
    ASSERT_EQ(ca(0), nullptr);
    EXPECT_STREQ(m().game_folder, GetParam().expected);
    EXPECT_EQ(m().game_folder[0] == '\0', m().game_folder_refusal[0] != '\0');
    EXPECT_EQ(asked_for("fs_basepath"), 0u) << "the host names it, no engine's variable";
}

INSTANTIATE_TEST_SUITE_P(Rules, GameFolderRuleTest,
                         ::testing::Values(GameFolderCase{"E:\\q3", "", "E:\\q3"},
                                           GameFolderCase{"C:\\Users\\alice", "", ""},
                                           GameFolderCase{"C:\\Users", "", ""},
                                           GameFolderCase{"C:\\", "", ""},
                                           GameFolderCase{"D:\\data", "", ""},  // holds the module's home
                                           GameFolderCase{"C:\\Users\\alice\\Documents", "", "C:\\Users\\alice\\Documents"},
                                           GameFolderCase{"C:\\Users\\alice", "E:\\q3", "E:\\q3"},
                                           GameFolderCase{"E:\\q3", "C:\\Users\\alice", ""},
                                           GameFolderCase{"E:\\q3", "C:\\", ""},
                                           GameFolderCase{"C:\\Users\\alice", "D:\\data", "D:\\data"}),
                         case_name<GameFolderCase>);

TEST(HostHomeFile, FillsTheRecordWhenEmpty) {
    FakePlatform platform;
    Module m(platform);
    FakeHost host;
    char out[300];
    host.cvars["fs_homepath"] = "D:\\data";
    EXPECT_STREQ(host_home_file(m, host.record(), "kxag.dll", out, sizeof out), "D:\\data\\kx\\kxag.dll");
    EXPECT_STREQ(host.rec().home_dir, "D:\\data\\kx\\");
    // A missing variable leaves the name in place: the service's result is not examined.
    FakeHost other;
    EXPECT_STREQ(host_home_file(m, other.record(), "a", out, sizeof out), "fs_homepath\\kx\\a");
    // An empty value falls back to the current directory.
    FakeHost third;
    third.cvars["fs_homepath"] = "";
    platform.set_current_directory("C:\\game");
    EXPECT_STREQ(host_home_file(m, third.record(), "a", out, sizeof out), "C:\\game\\kx\\a");
}

// The longest home a host may give, without its separator: the module adds
// the separator, and every file stays inside that folder.
TEST_F(StartupTest, LongestHomeWithoutSeparatorKeepsItsFiles) {
    const std::string parent = "C:\\" + std::string(100, 'a') + "\\" + std::string(100, 'b');
    const std::string home = parent + "\\" + std::string(kMaxHomeDirLength - parent.size() - 1, 'c');
    ASSERT_EQ(home.size(), size_t(kMaxHomeDirLength));
    fs::create_directories(platform.host_path(parent.c_str()));
    std::memcpy(host.rec().home_dir, home.c_str(), home.size() + 1);
    start();
    EXPECT_EQ(std::string(m().home_directory), home + "\\");
    EXPECT_TRUE(fs::is_directory(platform.host_path((home + "\\scrnshot").c_str())));
    for (const auto& entry : fs::directory_iterator(platform.host_path(parent.c_str()))) {
        EXPECT_EQ(entry.path().filename().string(), std::string(home.size() - parent.size() - 1, 'c'))
            << "nothing lands beside the home folder";
    }
    char out[400];
    EXPECT_EQ(std::string(host_home_file(m(), host.record(), "kxag.dll", out, sizeof out)), home + "\\kxag.dll");
}

// A home_dir longer than a home may be, or without its NUL: never cut into
// another folder's name nor read past the field; the default home is used.
TEST_F(StartupTest, OverlongHomeIsRefusedAndNeverReadPastItsField) {
    for (size_t length : {size_t(kMaxHomeDirLength) + 1, size_t(KX_HOME_DIR_SIZE) - 1, size_t(KX_HOME_DIR_SIZE)}) {
        ModuleTest::module = std::make_unique<Module>(platform);
        set_callback_module(module.get());
        host.printed.clear();
        fs::create_directories(platform.host_path("D:\\data"));
        host.cvars["fs_homepath"] = "D:\\data";
        std::memset(host.rec().home_dir, 'z', sizeof host.rec().home_dir);
        if (length < sizeof host.rec().home_dir) host.rec().home_dir[length] = '\0';
        std::memset(host.rec().link_numbers, 'Q', sizeof host.rec().link_numbers);  // what follows the field
        start();
        EXPECT_STREQ(m().home_directory, "D:\\data\\kx\\") << length;
        EXPECT_TRUE(host.printed_contains("longer than 261 characters")) << length;
        char out[400];
        EXPECT_STREQ(host_home_file(m(), host.record(), "kxag.dll", out, sizeof out), "D:\\data\\kx\\kxag.dll") << length;
        EXPECT_EQ(host.rec().home_dir[0], 'z') << "the host's field is left as it is";
    }
}

TEST_F(StartupTest, NullCallbacksWarnOnlyWhenTheContractRequiresThem) {
    // host_capture may be null: no warning, and start-up goes on.
    host.rec().host_capture = nullptr;
    start();
    EXPECT_TRUE(m().initialised);
    EXPECT_EQ(host.count_printed("Warning"), 0);

    // A required one is named, once.
    ModuleTest::module = std::make_unique<Module>(platform);
    host.printed.clear();
    host.rec().host_send_to = nullptr;
    start();
    EXPECT_TRUE(m().initialised);
    EXPECT_EQ(host.count_printed("Warning"), 1);
    EXPECT_EQ(host.count_printed("Warning: HostInterface.host_send_to is null: nothing reaches the master servers"), 1);
}

TEST_F(StartupTest, ExtensionWithWrongMagicIsIgnoredAfterOneMessage) {
    HostExtension bad{};
    bad.magic = 1;
    host.rec().extension = &bad;
    start();
    EXPECT_EQ(m().extension, nullptr);
    EXPECT_EQ(host.count_printed("(A)"), 1);

    ModuleTest::module = std::make_unique<Module>(platform);
    host.printed.clear();
    HostExtension good{};
    good.magic = KX_EXTENSION_MAGIC;
    host.rec().extension = &good;
    start();
    EXPECT_EQ(m().extension, &good);
    EXPECT_EQ(host.count_printed("(A)"), 0);
}

// The attack: another account owns the home, or may write in it, and has
// left a configuration (or anything else) there for the module to use.
TEST_F(StartupTest, AHomeThatIsNotThePlayersAloneIsRefused) {
    std::snprintf(host.rec().home_dir, sizeof host.rec().home_dir, "C:\\shared\\kx\\");
    platform.make_directory("C:\\shared");
    platform.make_directory("C:\\shared\\kx");
    std::ofstream(platform.host_path("C:\\shared\\kx\\kxcl.cfg")) << "kx_Sleep 500\r\n";
    platform.refuse_directory("C:\\shared\\kx", "writable by others (mode 0777)");
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(ca(0), kInitFailedText);
        platform.advance(100);
    }
    EXPECT_FALSE(m().initialised);
    EXPECT_EQ(host.count_printed("ERROR: Home directory C:\\shared\\kx refused: writable by others (mode 0777); "
                                 "it must belong to you and be writable by you alone"),
              1)
        << "said once, not on every call";
    EXPECT_EQ(m().settings.sleep_ms, 60) << "nothing in it was read";
    EXPECT_FALSE(exists("C:\\shared\\kx\\dll"));

    platform.allow_directories();  // the player made it his own
    start();
    EXPECT_EQ(m().settings.sleep_ms, 500);
}

TEST_F(StartupTest, PageSizeZeroFails) {
    platform.set_memory_info(MemoryInfo{});
    EXPECT_STREQ(ca(0), kInitFailedText);
    EXPECT_FALSE(m().initialised);
}

TEST_F(StartupTest, NameCacheCountsWholeEntries) {
    platform.make_directory("C:\\game");
    platform.make_directory("C:\\game\\kx");
    std::ofstream(platform.host_path("C:\\game\\kx\\kxns.dat"), std::ios::binary) << std::string(20, 'n');
    start();
    EXPECT_EQ(m().name_cache_count, 2u);
}

TEST_F(StartupTest, BannerAndSessionValues) {
    start();
    EXPECT_TRUE(host.printed_contains("Kestrix Client (v1.289 | A0) Enabled"));
    EXPECT_STREQ(host.rec().console_prefix, kDefaultConsolePrefix);
    EXPECT_NE(m().session_id, 0u);
    EXPECT_EQ(m().last_master_contact, 100000u - 1680000u);
    EXPECT_EQ(m().half_minute_tick, 100000u - 31000u);
    EXPECT_EQ(m().link.send_queue.capacity(), 64);
    EXPECT_EQ(m().link.send_queue.count(), 0);
}

TEST(RandomTag, PrintableWithoutQuotesAndEightToFifteenLong) {
    for (uint32_t seed = 1; seed < 400; ++seed) {
        FakePlatform platform;
        platform.set_tick(seed * 7919u);
        Module m(platform);
        FakeHost host;
        std::snprintf(host.rec().home_dir, sizeof host.rec().home_dir, "C:\\kx\\");
        ASSERT_EQ(module_ca(m, host.record(), 0), nullptr);
        size_t n = std::strlen(m.random_tag);
        ASSERT_GE(n, 8u);
        ASSERT_LE(n, 15u);
        for (size_t i = 0; i < n; ++i) {
            unsigned char c = static_cast<unsigned char>(m.random_tag[i]);
            ASSERT_NE(c, '"');
            ASSERT_GE(c, 33);
            ASSERT_LE(c, 132);
        }
        ASSERT_LT(m.master_choice, 4);
    }
}

// The tag as a 15-bit generator in the given state would make it next.
std::string tag_from_generator(Random15 r) {
    char tag[16] = {};
    const int length = 8 + r.next() % 8;
    for (int i = length - 1; i >= 0; --i) {
        const char c = static_cast<char>(33 + r.next() % 100);
        tag[i] = c == '"' ? 'X' : c;
    }
    return tag;
}

// What a game server derives from the session id of a plain frame, were the
// id two draws of the 15-bit generator: the generator states that give both
// halves, and the tag each of them would make next.
std::vector<std::string> tags_predicted_from(uint32_t session_id) {
    const uint32_t r1 = (session_id >> 16) & 0x7FFF, r2 = session_id & 0x7FFF;
    std::vector<std::string> tags;
    for (uint32_t high = 0; high < 2; ++high) {
        for (uint32_t low = 0; low < 0x10000; ++low) {
            Random15 r;
            r.seed(high << 31 | r1 << 16 | low);  // the state right after the first draw
            if (uint32_t(r.next()) != r2) continue;
            tags.push_back(tag_from_generator(r));
        }
    }
    return tags;
}

TEST(SessionValues, TheDerivationFindsATagThatTheGeneratorMadeAfterTheId) {
    // The attack itself works: against the 15-bit generator it hits.
    for (uint32_t tick : {1u, 100000u, 0x12345678u, 0xFFFFFFF0u}) {
        Random15 r;
        r.seed(tick);
        uint32_t id = 0;
        while (id == 0) id = r.next32();
        const std::vector<std::string> tags = tags_predicted_from(id);
        EXPECT_LE(tags.size(), 16u);
        EXPECT_NE(std::find(tags.begin(), tags.end(), tag_from_generator(r)), tags.end()) << tick;
    }
}

class MasterTagTest : public ConnectedTest {
protected:
    // A name cache sent by a master, framed with tag, posted as the host
    // posts game packets.
    void send_name_cache(const std::string& tag, const peer::Bytes& cache) {
        const peer::MasterFile file = peer::make_master_file("kxns.dat", cache, false);
        const uint32_t id = master.start_transfer(tag, file);
        std::vector<peer::Bytes> frames{peer::file_header_datagram(tag, id, file)};
        for (peer::Bytes& block : master.transfer_datagrams(id, 0)) frames.push_back(std::move(block));
        for (const peer::Bytes& frame : frames) {
            ASSERT_EQ(cb(KX_CB_EVENT_PACKET, kx_word(frame.size()), reinterpret_cast<kx_word>(frame.data())), 0);
        }
        cycles(4);
    }
    std::string name_cache_on_disk() {
        std::ifstream in(platform.host_path("C:\\game\\kx\\kxns.dat"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    peer::MasterServer master{""};
};

// A game server reads the session id off a plain frame, predicts the master
// tag from it and sends master files through the game connection, one per
// candidate tag, to replace the name cache. Every candidate misses.
TEST_F(MasterTagTest, TagsPredictedFromTheSessionIdMissAndReplaceNothing) {
    const std::vector<std::string> predicted = tags_predicted_from(m().session_id);
    ASSERT_FALSE(predicted.empty());
    for (const std::string& tag : predicted) EXPECT_NE(tag, m().random_tag);

    const peer::Bytes hostile = peer::name_cache_file({{"master1.kestrix.net", {203, 0, 113, 66}}});
    for (const std::string& tag : predicted) send_name_cache(tag, hostile);
    EXPECT_EQ(m().name_cache_count, 0u);
    EXPECT_EQ(name_cache_on_disk(), "");

    send_name_cache(m().random_tag, hostile);  // the frames were sound: the real tag gets through
    EXPECT_EQ(m().name_cache_count, 1u);
    EXPECT_EQ(name_cache_on_disk(), std::string(hostile.begin(), hostile.end()));
}

TEST(SessionValues, EachStartDrawsAnotherIdAndTagWhateverTheTick) {
    std::set<uint32_t> ids;
    std::set<std::string> tags;
    for (int run = 0; run < 8; ++run) {
        FakePlatform platform;
        platform.set_tick(100000);  // the same tick every time
        Module m(platform);
        FakeHost host;
        std::snprintf(host.rec().home_dir, sizeof host.rec().home_dir, "C:\\kx\\");
        ASSERT_EQ(module_ca(m, host.record(), 0), nullptr);
        ids.insert(m.session_id);
        tags.insert(m.random_tag);
    }
    EXPECT_EQ(ids.size(), 8u);
    EXPECT_EQ(tags.size(), 8u);
}

}  // namespace
}  // namespace kx::test
