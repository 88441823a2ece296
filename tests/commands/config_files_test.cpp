#include "commands/config_files.h"

#include "commands/command_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>


namespace kx::test {
namespace {

using ConfigTest = CommandTest;

int count_of(const std::vector<std::string>& lines, const std::string& line) {
    int n = 0;
    for (const auto& l : lines) n += l == line;
    return n;
}

TEST_F(ConfigTest, SelfLoadingFileStopsAtTheDepthLimit) {
    write_home("kxcl.cfg", "kx_Sleep 100\r\nkx_Load kxcl.cfg\r\nkx_SsSave 1\r\n");
    load_config(m(), host.record(), "kxcl.cfg", 0, 0);
    // Read at depths 0, 2 and 4: every other line runs three times.
    EXPECT_EQ(count_of(host.printed, "kx_Sleep = 100 (20 to 500)"), 3);
    EXPECT_EQ(count_of(host.printed, "kx_SsSave = 1 (0=No, 1=Yes)"), 3);
    EXPECT_EQ(count_of(host.printed, "Error: Too Many Nested Loads"), 1);
    EXPECT_EQ(host.printed.size(), 7u);
}

// Files that load each other many times over would run a number of lines
// growing with the cube of their length: one outermost load runs at most
// kMaxConfigLoads files, says once that it refused the rest (the lines
// around the refused loads still run), and the next outermost load has the
// whole allowance again.
TEST_F(ConfigTest, OneLoadRunsABoundedNumberOfFiles) {
    std::string many;
    for (int i = 0; i < 100; ++i) many += "kx_Load b.cfg\r\n";
    write_home("a.cfg", many + "kx_Sleep 100\r\n");  // at depth 1, b at 3
    write_home("b.cfg", "kx_Sleep 90\r\n");
    for (int round = 0; round < 2; ++round) {
        host.printed.clear();
        run("kx_Load a.cfg");
        EXPECT_EQ(count_of(host.printed, "kx_Sleep = 90 (20 to 500)"), kMaxConfigLoads - 1) << round;
        EXPECT_EQ(count_of(host.printed, "Error: Too Many Nested Loads"), 1) << round;
        EXPECT_EQ(host.printed.back(), "kx_Sleep = 100 (20 to 500)") << round;
        EXPECT_EQ(m().commands.configs_running, 0);
    }
    // A file that loads itself on every line, as start-up loads it.
    std::string self;
    for (int i = 0; i < 100; ++i) self += "kx_Load kxcl.cfg\r\nkx_SsSave 1\r\n";
    write_home("kxcl.cfg", self);
    host.printed.clear();
    load_config(m(), host.record(), "kxcl.cfg", 0, 0);
    EXPECT_EQ(count_of(host.printed, "kx_SsSave = 1 (0=No, 1=Yes)"), 100 * kMaxConfigLoads);
}

TEST_F(ConfigTest, ConsoleLoadLeavesRoomForOneMoreLevel) {
    write_home("a.cfg", "kx_Load b.cfg\n");
    write_home("b.cfg", "kx_Load c.cfg\n");
    write_home("c.cfg", "kx_Sleep 77\n");
    run("kx_Load a.cfg");  // a at depth 1, b at 3, c refused
    EXPECT_EQ(host.printed, std::vector<std::string>{"Error: Too Many Nested Loads"});
    EXPECT_EQ(m().settings.sleep_ms, 60);
}

TEST_F(ConfigTest, CommentsBlanksAndLineEnds) {
    write_home("c.cfg",
               "; comment\n"
               "\t;kx_Sleep 30\n"
               "/kx_Sleep 31\n"
               "\\kx_Sleep 32\n"
               "   \n"
               "\tkx_SsSave 1\r\r\n"
               "kx_Sleep 100 ;\n");
    run("kx_Load c.cfg");
    EXPECT_EQ(host.printed,
              (std::vector<std::string>{"kx_SsSave = 1 (0=No, 1=Yes)", "kx_Sleep = 100 (20 to 500)"}));
    write_home("d.cfg", "kx_Sleep ;5");
    run("kx_load d.cfg");
    EXPECT_EQ(m().settings.sleep_ms, 20);
}

TEST_F(ConfigTest, LongLinesRunInPieces) {
    std::string first = "kx_cmd " + std::string(2047 - 7, 'a');
    std::string rest = "kx_Sleep 100" + std::string(3000 - 2047 - 12, ' ');
    write_home("long.cfg", first + rest + "\r\n");
    run("kx_Load long.cfg");
    ASSERT_EQ(host.actions.size(), 1u);
    EXPECT_EQ(host.actions[0].second, std::string(255, 'a'));
    EXPECT_EQ(host.printed, std::vector<std::string>{"kx_Sleep = 100 (20 to 500)"});
}

TEST_F(ConfigTest, MissingFilesAndEmptyNames) {
    load_config(m(), host.record(), "absent.cfg", 0, 0);
    EXPECT_TRUE(host.printed.empty());
    run("kx_Load absent.cfg");
    EXPECT_EQ(last_printed(), "File Not Found: absent.cfg");

    write_home("kxcl.cfg", "kx_Sleep 90\n");
    host.printed.clear();
    run("kx_Load");
    EXPECT_EQ(host.printed, (std::vector<std::string>{"No File Specified; Loading kxcl.cfg as Default Config",
                                                      "kx_Sleep = 90 (20 to 500)"}));
}

TEST_F(ConfigTest, AFileThatRewritesItselfRunsItsLinesAsTheyWere) {
    // kx_WriteCfg replaces kxcl.cfg while its lines run; the later line of
    // the old file still runs, and the new file is whole.
    write_home("kxcl.cfg", "kx_Sleep 60\r\nkx_WriteCfg kxcl.cfg\r\nkx_Sleep 70\r\n");
    run("kx_Load kxcl.cfg");
    EXPECT_EQ(m().settings.sleep_ms, 70);
    EXPECT_NE(read_home("kxcl.cfg").find("kx_Sleep 60 //"), std::string::npos);
}

TEST_F(ConfigTest, AFileAboveTheLimitRunsNothing) {
    write_home("big.cfg", "kx_Sleep 77\r\n" + std::string(kMaxConfigFileSize, ';'));
    run("kx_Load big.cfg");
    EXPECT_NE(m().settings.sleep_ms, 77);
    EXPECT_EQ(last_printed(), "File Too Large: big.cfg");
}

TEST_F(ConfigTest, LinesOfAFileRunWhileDisabledSayDisabled) {
    write_home("e.cfg", "kx_Sleep 90\n;c\nkx_Ver\n");
    m().enabled = false;
    load_config(m(), host.record(), "e.cfg", 0, 1);
    EXPECT_EQ(host.printed, std::vector<std::string>(2, "Kestrix Client is currently Disabled"));
}

TEST_F(ConfigTest, WrittenDefaultFilesRestoreTheSettings) {
    run("kx_MsgPrefix \"My Prefix\"");
    run("kx_Sleep 123");
    run("kx_LogToFile 1");
    run("kx_SsLog 0");
    run("kx_SsSave 1");
    m().settings.ss_options = {800, 600, 0, 100, 3};
    run("kx_LogUser \"remote user\"");
    run("kx_LogPw s3cret");
    run("kx_LogAddr log.example.net");
    run("kx_LogPort 9000");
    host.printed.clear();
    run("kx_WriteCfg");
    EXPECT_EQ(last_printed(), "Config File written to C:\\game\\kx\\kxcl.cfg");
    EXPECT_EQ(read_home("kxcl.cfg"),
              ";Auto Generated by Kestrix Client\r\n"
              "kx_MsgPrefix \"My Prefix\" //[KX Message Prefix]\r\n"
              "kx_Sleep 123 //[# of Milliseconds (default=60)]\r\n"
              "kx_LogToFile 1 //[0=No, 1=Yes (default=0)]\r\n"
              "kx_SsLog 0 //[0=No, 1=Yes (default=1)]\r\n"
              "kx_SsSave 1 //[0=No, 1=Yes (default=0)]\r\n"
              "kx_SsOptions 800 600 0 100 3 //[width height X Y sample rate] - Set local KX screenshot options\r\n"
              "kx_load kxcllog.cfg //load remote logging settings (if kxcllog.cfg exists)\r\n");
    // The remote-log password is kept in the clear: the file is its only store.
    EXPECT_EQ(read_home("kxcllog.cfg"),
              "kx_LogUser \"remote user\" //[remote_log_username]\r\n"
              "kx_LogPw \"s3cret\" //[remote_log_password]\r\n"
              "kx_LogAddr \"log.example.net\" //[remote_log_address]\r\n"
              "kx_LogPort 9000 //[remote_log_port]\r\n");

    // A fresh module reads them back at start-up.
    set_callback_module(nullptr);
    module = std::make_unique<Module>(platform);
    set_callback_module(module.get());
    host.printed.clear();
    start();
    EXPECT_STREQ(host.rec().console_prefix, "[skipnotify]My Prefix");  // the file holds the label alone
    const Settings& s = m().settings;
    EXPECT_EQ(s.sleep_ms, 123);
    EXPECT_EQ(s.log_to_file, 1);
    EXPECT_EQ(s.ss_log, 0);
    EXPECT_EQ(s.ss_save, 1);
    EXPECT_EQ(s.ss_options.width, 800);
    EXPECT_EQ(s.ss_options.height, 600);
    EXPECT_EQ(s.ss_options.x_percent, 0);
    EXPECT_EQ(s.ss_options.y_percent, 100);
    EXPECT_EQ(s.ss_options.sample_rate, 3);
    EXPECT_STREQ(s.log_user, "remote user");
    EXPECT_STREQ(s.log_password, "s3cret");
    EXPECT_STREQ(s.log_address, "log.example.net");
    EXPECT_EQ(s.log_port, 9000);
    for (const std::string& line : host.printed) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(ConfigTest, StartUpLoadsTheSystemFileAfterTheMainOne) {
    write_home("kxcl.cfg", "kx_Sleep 200\r\n");
    write_home("kxsys.cfg", "kx_Sleep 300\r\nkx_system 0\r\n");
    set_callback_module(nullptr);
    module = std::make_unique<Module>(platform);
    set_callback_module(module.get());
    host.printed.clear();
    start();
    EXPECT_EQ(m().settings.system_reader, 0);
    EXPECT_EQ(m().settings.sleep_ms, 300);
    EXPECT_EQ(read_home("kxsys.cfg"), "kx_system 0\r\n");  // its own line writes it anew
}

TEST_F(ConfigTest, NamedFileHasNoRemoteLogLine) {
    run("kx_WriteCfg   my.cfg  ");
    EXPECT_EQ(last_printed(), "Config File written to C:\\game\\kx\\my.cfg");
    std::string text = read_home("my.cfg");
    const std::string last = "\r\nkx_SsOptions 640 480 50 50 1 //[width height X Y sample rate] - Set local KX screenshot options\r\n";
    ASSERT_GT(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    EXPECT_EQ(text.find("kx_load"), std::string::npos);
    EXPECT_FALSE(home_exists("kxcllog.cfg"));
}

TEST_F(ConfigTest, MissingRemoteLogFileIsReportedByTheNestedLoad) {
    run("kx_WriteCfg");
    platform.remove_file(home_file(m(), "kxcllog.cfg"));
    host.printed.clear();
    load_config(m(), host.record(), "kxcl.cfg", 0, 0);
    EXPECT_EQ(last_printed(), "File Not Found: kxcllog.cfg");
}

TEST_F(ConfigTest, PrefixWithACommentMarkerIsWrittenWholeButReadToTheMarker) {
    run("kx_MsgPrefix \"a//b\"");  // the console cuts it too
    EXPECT_STREQ(host.rec().console_prefix, "[skipnotify]\"a");
    std::snprintf(host.rec().console_prefix, KX_CONSOLE_PREFIX_SIZE, "a//b");
    run("kx_WriteCfg p.cfg");
    EXPECT_NE(read_home("p.cfg").find("kx_MsgPrefix \"a//b\" //"), std::string::npos);
    run("kx_Load p.cfg");
    EXPECT_STREQ(host.rec().console_prefix, "\"a");
}

TEST_F(ConfigTest, AFileThatCannotBeWrittenIsReportedNotClaimed) {
    platform.make_directory(home_file(m(), "dir.cfg"));
    host.printed.clear();
    run("kx_WriteCfg dir.cfg");
    EXPECT_TRUE(host.printed_contains("ERROR: Cannot write C:\\game\\kx\\dir.cfg; the old file is kept"));
    EXPECT_FALSE(host.printed_contains("Config File written"));
    EXPECT_TRUE(std::filesystem::is_directory(platform.host_path(home_file(m(), "dir.cfg"))));
}

// A name from a file line or the console stays a file in the home
// directory: one that would lead elsewhere is refused, for loading and for
// writing alike.
#if defined(_WIN32)
constexpr bool kWindowsPaths = true;
#else
constexpr bool kWindowsPaths = false;
#endif

TEST_F(ConfigTest, NamesThatLeaveTheHomeDirectoryAreRefused) {
    for (const std::string name : {"..\\up.cfg", "sub\\in.cfg", "sub/in.cfg", "C:drive.cfg", "D:\\root.cfg", "my..cfg"}) {
        const std::string target = path_of(name);
        // On Windows a colon names a drive or a stream: no such decoy file.
        const bool decoy = !kWindowsPaths || name.find(':') == std::string::npos;
        if (decoy) {
            std::filesystem::create_directories(std::filesystem::path(target).parent_path());
            std::ofstream(target, std::ios::binary) << "kx_Sleep 99\r\n";
        }
        host.printed.clear();
        run("kx_Load " + name);
        EXPECT_EQ(host.printed, std::vector<std::string>{"Invalid File Name: " + name}) << name;
        EXPECT_EQ(m().settings.sleep_ms, 60) << name;

        host.printed.clear();
        run("kx_WriteCfg " + name);
        EXPECT_EQ(host.printed, std::vector<std::string>{"Invalid File Name: " + name}) << name;
        if (!decoy) continue;
        std::ifstream written(target, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content, "kx_Sleep 99\r\n") << name << " was overwritten";
    }
    // A plain name still works both ways.
    run("kx_WriteCfg plain.cfg");
    EXPECT_TRUE(home_exists("plain.cfg"));
}

// A device name of Windows is refused on every platform: on Windows the
// configuration would go to the device while the module said it was
// written. Only NUL and CON are named, so that no mistake reaches a port.
TEST_F(ConfigTest, DeviceNamesAreRefused) {
    for (const std::string name : {"NUL.cfg", "con", "nul .cfg", "CON.x.cfg", "conout$.cfg"}) {
        // Elsewhere such a file can exist: it is not read either.
        if (!kWindowsPaths) write_home(name, "kx_Sleep 99\r\n");
        host.printed.clear();
        run("kx_WriteCfg " + name);
        run("kx_Load " + name);
        EXPECT_EQ(host.printed, (std::vector<std::string>{"Invalid File Name: " + name, "Invalid File Name: " + name}));
        EXPECT_EQ(m().settings.sleep_ms, 60) << name;
        if (!kWindowsPaths) {
            EXPECT_EQ(read_home(name), "kx_Sleep 99\r\n") << name << " was overwritten";
        }
    }
}

}  // namespace
}  // namespace kx::test
