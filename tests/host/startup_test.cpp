#include "host/startup.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/module_fixture.h"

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
                                           HomeCase{nullptr, "E:\\games\\q3\\kx\\", "fs_homepath\\kx\\"}));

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

TEST_F(StartupTest, MissingCaptureServiceWarnsTwiceAndGoesOn) {
    host.rec().host_capture = nullptr;
    start();
    EXPECT_EQ(host.count_printed("Warning: Corrupted Interface"), 2);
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

}  // namespace
}  // namespace kx::test
