#include "commands/command_dispatch.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>

#include "commands/command_fixture.h"
#include "commands/command_table.h"

namespace kx::test {
namespace {

using DispatchTest = CommandTest;

TEST_F(DispatchTest, CommandNamesIgnoreCaseButNotLength) {
    for (const char* line : {"KX_VER", "kx_ver", "kx_Ver", "  kx_Ver   // trailing comment"}) {
        host.printed.clear();
        run(line);
        ASSERT_EQ(host.printed.size(), 1u) << line;
        EXPECT_EQ(host.printed[0], "Kestrix Client (v1.289 | A0) Enabled") << line;
    }
    host.printed.clear();
    run("kx_Ver2");
    EXPECT_EQ(host.printed, std::vector<std::string>{"Unknown Command/Setting: kx_Ver2"});
}

TEST_F(DispatchTest, UnknownLinesAreSilentWithoutReporting) {
    std::string line = "no_such_thing 1";
    dispatch_command(m(), host.record(), 0, line.data(), 0, 0);
    EXPECT_TRUE(host.printed.empty());
}

TEST_F(DispatchTest, BlankLinesAndBareCommentsDoNothing) {
    for (const char* line : {"", "   \t ", "// just a comment", "  //"}) run(line);
    EXPECT_TRUE(host.printed.empty());
}

struct SettingCase {
    const char* line;
    const char* confirmation;  // null: the line is no setting at all
    std::function<int32_t(const Settings&)> read;
    int32_t expected;
};

TEST_F(DispatchTest, NumberAndSwitchSettingsClampAndConfirm) {
    const SettingCase cases[] = {
        {"kx_Sleep 10", "kx_Sleep = 20 (20 to 500)", [](const Settings& s) { return s.sleep_ms; }, 20},
        {"kx_Sleep 900", "kx_Sleep = 500 (20 to 500)", [](const Settings& s) { return s.sleep_ms; }, 500},
        {"KX_SLEEP \"250\"", "kx_Sleep = 250 (20 to 500)", [](const Settings& s) { return s.sleep_ms; }, 250},
        {"kx_Sleep", "kx_Sleep = 250 (20 to 500)", [](const Settings& s) { return s.sleep_ms; }, 250},
        {"kx_Sleep abc", "kx_Sleep = 20 (20 to 500)", [](const Settings& s) { return s.sleep_ms; }, 20},
        {"kx_Sleep 99999999999", "kx_Sleep = 500 (20 to 500)", [](const Settings& s) { return s.sleep_ms; }, 500},
        {"kx_Sleep\t100", nullptr, [](const Settings& s) { return s.sleep_ms; }, 500},
        {"kx_LogToFile -1", "kx_LogToFile = 1 (0=No, 1=Yes)", [](const Settings& s) { return s.log_to_file; }, 1},
        {"kx_LogToFile 0", "kx_LogToFile = 0 (0=No, 1=Yes)", [](const Settings& s) { return s.log_to_file; }, 0},
        {"kx_security 7", "kx_Security = 1 (0=No, 1=Yes)", [](const Settings& s) { return s.security; }, 1},
        {"KX_LAN 1", "KX_LAN = 1 (0 to 1)", [](const Settings& s) { return s.lan; }, 1},
        {"kx_lan -1", "KX_LAN = 0 (0 to 1)", [](const Settings& s) { return s.lan; }, 0},
        {"KX_SSBPP 2", "KX_SSBPP = 3 (3 to 8)", [](const Settings& s) { return s.ss_bpp; }, 3},
        {"kx_LogPort 0", "kx_LogPort = 1 (1 to 65535)", [](const Settings& s) { return s.log_port; }, 1},
        {"KX_SSAUX 70000", "KX_SSAUX = 65535 (0 to 65535)", [](const Settings& s) { return s.ss_extra; }, 65535},
        {"KX_NETPORT 27960", "KX_NETPORT = 27960 (0 to 65535)", [](const Settings& s) { return s.net_port; }, 27960},
        {"kx_forceOOB 1", "kx_forceoob = 1 (0 to 1)", [](const Settings& s) { return s.force_oob; }, 1},
        {"KX_IGNORE 1", "KX_IGNORE = 1 (0 to 1)", [](const Settings& s) { return s.ignore_exceptions; }, 1},
        {"KX_LOGMD5TOOL 3", "KX_LOGMD5TOOL = 1 (0 to 1)", [](const Settings& s) { return s.log_md5_tool; }, 1},
        {"kx_SsSave 1", "kx_SsSave = 1 (0=No, 1=Yes)", [](const Settings& s) { return s.ss_save; }, 1},
        {"kx_SsLog 0", "kx_SsLog = 0 (0=No, 1=Yes)", [](const Settings& s) { return s.ss_log; }, 0},
    };
    for (const SettingCase& c : cases) {
        host.printed.clear();
        run(c.line);
        ASSERT_EQ(host.printed.size(), 1u) << c.line;
        if (c.confirmation != nullptr) {
            EXPECT_EQ(host.printed[0], c.confirmation) << c.line;
        } else {
            // The line is shown as one line: a tab in it comes out as a blank.
            std::string shown = c.line;
            std::replace(shown.begin(), shown.end(), '\t', ' ');
            EXPECT_EQ(host.printed[0], "Unknown Command/Setting: " + shown) << c.line;
        }
        EXPECT_EQ(c.read(m().settings), c.expected) << c.line;
    }
}

TEST_F(DispatchTest, MessagePrefixShowsTheLabelAndKeepsTheQuietMarker) {
    const char* prefix = host.rec().console_prefix;
    run("kx_MsgPrefix");
    EXPECT_EQ(last_printed(), "kx_MsgPrefix = Kestrix Client");
    EXPECT_STREQ(kx_console_label(prefix), "Kestrix Client");
    run("kx_MsgPrefix \"My Label\"");
    EXPECT_STREQ(prefix, "[skipnotify]My Label");
    EXPECT_EQ(last_printed(), "kx_MsgPrefix = My Label");
    run("kx_MsgPrefix [skipnotify]Other");  // typed with the marker: not doubled
    EXPECT_STREQ(prefix, "[skipnotify]Other");
    // A host that never had the marker does not get one.
    std::strcpy(host.rec().console_prefix, "plain");
    run("kx_MsgPrefix next");
    EXPECT_STREQ(prefix, "next");
    EXPECT_STREQ(kx_console_label(prefix), "next");
}

TEST_F(DispatchTest, MessagePrefixTextRules) {
    const char* prefix = host.rec().console_prefix;
    host.rec().console_prefix[0] = '\0';  // without the quiet marker: the rules of any text setting
    run("kx_MsgPrefix \"a b\"");
    EXPECT_STREQ(prefix, "a b");
    EXPECT_EQ(last_printed(), "kx_MsgPrefix = a b");
    run("kx_MsgPrefix \"\"");
    EXPECT_STREQ(prefix, "");
    run("kx_MsgPrefix " + std::string(40, 'x'));
    EXPECT_EQ(std::string(prefix), std::string(31, 'x'));
    run("kx_MsgPrefix see //here");
    EXPECT_STREQ(prefix, "see");
    run("kx_MsgPrefix");  // no value: shown, not changed
    EXPECT_STREQ(prefix, "see");
    EXPECT_EQ(last_printed(), "kx_MsgPrefix = see");
    run("kx_MsgPrefix \"");  // a lone quote is a value of its own
    EXPECT_STREQ(prefix, "\"");
    // A host that left the field without its NUL: shown no further than the
    // field, never with the home directory behind it.
    std::memset(host.rec().console_prefix, 'p', sizeof host.rec().console_prefix);
    run("kx_MsgPrefix");
    EXPECT_EQ(last_printed(), "kx_MsgPrefix = " + std::string(KX_CONSOLE_PREFIX_SIZE - 1, 'p'));
    // The same with the marker in front: the label is what follows it, to the field's end.
    std::memset(host.rec().console_prefix, 'p', sizeof host.rec().console_prefix);
    std::memcpy(host.rec().console_prefix, KX_CONSOLE_QUIET_MARKER, 12);
    run("kx_MsgPrefix");
    EXPECT_EQ(last_printed(), "kx_MsgPrefix = " + std::string(KX_CONSOLE_PREFIX_SIZE - 13, 'p'));
}

TEST_F(DispatchTest, HelpListsEveryCommandOrOne) {
    run("kx_Help");
    for (const CommandEntry& e : kCommandTable) {
        EXPECT_TRUE(host.printed_contains(std::string(e.name) + " " + e.help)) << e.name;
    }
    for (const DirectiveEntry& e : kDirectiveTable) EXPECT_TRUE(host.printed_contains(e.name)) << e.name;
    for (const SettingEntry& e : kSettingTable) EXPECT_TRUE(host.printed_contains(e.name)) << e.name;
    EXPECT_TRUE(host.printed_contains("Tab after kx_ lists the names"));

    const std::pair<const char*, std::vector<std::string>> one[] = {
        {"kx_help kx_sleep", {"kx_Sleep [# of Milliseconds (default=60)]"}},
        {"kx_Help KX_LAN", {"KX_LAN - LAN mode: no name lookups, no master queries, no version checks"}},
        {"kx_Help kx_Kick extra words", {"kx_Kick [slot #] - 'Vote' to kick another player (sends the vote to the server)"}},
        {"kx_Help KX_SREQ", {"KX_SREQ [text] - Sends a request with the text to the game server"}},
        {"kx_Help nothing_such", {"kx_Help: no command or setting named nothing_such"}},
    };
    for (const auto& [line, expected] : one) {
        host.printed.clear();
        run(line);
        EXPECT_EQ(host.printed, expected) << line;
    }
}

TEST_F(DispatchTest, DisabledModuleObeysOnlyEnable) {
    m().enabled = false;
    run("kx_Ver");
    run("kx_Sleep 100");
    EXPECT_EQ(host.printed, std::vector<std::string>(2, "Kestrix Client is currently Disabled"));
    EXPECT_EQ(m().settings.sleep_ms, 60);

    host.printed.clear();
    run("KX_CL_ENABLE");
    EXPECT_TRUE(m().enabled);
    EXPECT_TRUE(host.printed.empty());
    ASSERT_EQ(host.actions.size(), 1u);
    EXPECT_EQ(host.actions[0], std::make_pair(std::string("set_cl_kestrix"), std::string("1")));

    run("kx_cl_Enable");  // already on: shows the version
    EXPECT_EQ(host.printed, std::vector<std::string>{"Kestrix Client (v1.289 | A0) Enabled"});
}

TEST_F(DispatchTest, DisableOnlyAffectsTheNextStart) {
    run("kx_cl_Disable");
    EXPECT_TRUE(m().enabled);
    EXPECT_EQ(host.cvars["cl_kestrix"], "0");
    EXPECT_EQ(last_printed(), "The Kestrix Client will be disabled the NEXT TIME upon startup.");
    m().agent_version = 7;
    m().enabled = false;
    run("kx_cl_Enable");
    run("kx_Ver");
    EXPECT_EQ(last_printed(), "Kestrix Client (v1.289 | A7) Enabled");
}

TEST_F(DispatchTest, SystemSettingIsRefusedWhileConnectedAndAlwaysSaved) {
    run("kx_system 0");
    EXPECT_EQ(m().settings.system_reader, 0);
    EXPECT_EQ(read_home("kxsys.cfg"), "kx_system 0\r\n");

    m().server_connected = true;
    host.printed.clear();
    run("kx_system 1");
    EXPECT_EQ(m().settings.system_reader, 0);
    EXPECT_EQ(host.printed, (std::vector<std::string>{"kx_system cannot be changed while connected to a server",
                                                      "KX_SYSTEM = 0 (0 to 1)"}));
    EXPECT_EQ(read_home("kxsys.cfg"), "kx_system 0\r\n");

    host.printed.clear();
    run("KX_SYSTEM 0");  // no change: no refusal
    EXPECT_EQ(host.printed, std::vector<std::string>{"KX_SYSTEM = 0 (0 to 1)"});

    m().server_connected = false;
    run("kx_system 1");
    EXPECT_EQ(m().settings.system_reader, 1);
    EXPECT_EQ(read_home("kxsys.cfg"), "kx_system 1\r\n");
}

TEST_F(DispatchTest, NetstatReportsAndClearsTheCounters) {
    m().link.first_traffic_time = platform.tick();
    m().link.bytes_in = 1500;
    m().link.bytes_out = 700;
    platform.advance(12999);
    run("KX_NETSTAT");
    EXPECT_EQ(last_printed(), "Last 12 Seconds: In=1500 bytes; Out=700 bytes");
    EXPECT_EQ(m().link.first_traffic_time, platform.tick());

    m().link.bytes_in = 40;
    platform.advance(400);
    run("kx_netstat");
    EXPECT_EQ(last_printed(), "Last 1 Second: In=40 bytes; Out=0 bytes");

    m().link.first_traffic_time = 0;  // no traffic yet counts from now
    run("KX_NETSTAT");
    EXPECT_EQ(last_printed(), "Last 1 Second: In=0 bytes; Out=0 bytes");
}

TEST_F(DispatchTest, SmallDirectives) {
    run("KX_NEXTMASTER");
    EXPECT_EQ(m().last_master_contact, platform.tick() - 1860000u);

    run("KX_HOMEPATH");
    EXPECT_EQ(last_printed(), "Home Path is C:\\game\\kx\\");

    std::strcpy(m().identity_text, "0123456789ABCDEF0123456789ABCDEF");
    host.rec().player_id_text[0] = '\0';
    run("KX_MYGUID");
    EXPECT_EQ(last_printed(), "GUID=0123456789ABCDEF0123456789ABCDEF");
    std::strcpy(host.rec().player_id_text, "?pending");
    run("KX_MYGUID");
    EXPECT_EQ(last_printed(), "GUID=0123456789ABCDEF0123456789ABCDEF");
    std::strcpy(host.rec().player_id_text, "FEDCBA9876543210FEDCBA9876543210");
    run("kx_myguid");
    EXPECT_EQ(last_printed(), "GUID=FEDCBA9876543210FEDCBA9876543210");

    host.printed.clear();
    run("KX_WEBUPDATE http://example");
    EXPECT_TRUE(host.printed.empty());

    run("kx_osexc");
    EXPECT_EQ(m().exception_count, 11u);
}

TEST_F(DispatchTest, HostCommandPassesTheRestOfTheLineCut) {
    run("kx_cmd say hello  world");
    run("kx_cmd " + std::string(300, 'z'));
    ASSERT_EQ(host.actions.size(), 2u);
    EXPECT_EQ(host.actions[0], std::make_pair(std::string("Cmd_Exec"), std::string("say hello  world")));
    EXPECT_EQ(host.actions[1].second, std::string(255, 'z'));
}

TEST_F(DispatchTest, DiagnosticDirectivesShowTheHostsAnswer) {
    host.diag_result = 0xBEEF;
    host.on_service = [this](int code) {
        if (code == KX_SVC_DIAG_A) {
            EXPECT_EQ(host.service_calls.back().second, "");
        }
    };
    run("KX_DBG");
    EXPECT_EQ(last_printed(), "BEEF ");
    run("kx_ask some text");
    EXPECT_EQ(host.service_calls.back(), std::make_pair(int(KX_SVC_DIAG_B), std::string("some text")));
    EXPECT_EQ(last_printed(), "BEEF some text");
}

TEST_F(DispatchTest, WatchListShowsEachEntry) {
    host.printed.clear();
    run("KX_WATCH?");
    EXPECT_TRUE(host.printed.empty());
    CommandState& state = m().commands;
    std::strcpy(state.watched[0].name, "r_picmip");
    std::strcpy(state.watched[0].expected, "0");
    state.watched_count = 1;
    run("kx_watch?");
    EXPECT_EQ(host.printed, std::vector<std::string>{"r_picmip \"0\""});
}

TEST_F(DispatchTest, LoadTakesTheRestOfTheLineAsItsName) {
    write_home("my file.cfg", "kx_Sleep 111\r\n");
    run("kx_Load my file.cfg");
    EXPECT_EQ(m().settings.sleep_ms, 111);
    run("kx_Load \"my file.cfg\"");
    EXPECT_EQ(last_printed(), "File Not Found: my file.cfg\"");
}

// Password values never reach the console or the log in the clear.
TEST_F(DispatchTest, SecretsAreMaskedEverywhere) {
    run("kx_LogToFile 1");
    run("kx_LogPw hunter2secret");
    EXPECT_STREQ(m().settings.log_password, "hunter2secret");
    EXPECT_EQ(last_printed(), "kx_LogPw = ********");
    run("kx_LogPw");
    EXPECT_EQ(last_printed(), "kx_LogPw = ********");
    run("kx_RegNamePw \"hunter2secret\"");
    EXPECT_STREQ(m().settings.reg_name_password, "hunter2secret");
    // The file is written again after the confirmation.
    EXPECT_EQ(host.count_printed("kx_RegNamePw = ********"), 1);
    run("kx_LogPw \"\"");
    EXPECT_EQ(last_printed(), "kx_LogPw = ");

    const char* mistyped[][2] = {
        {"kx_LogPwd hunter2secret", "Unknown Command/Setting: kx_LogPwd ********"},
        {"kx_LogPw\thunter2secret", "Unknown Command/Setting: kx_LogPw ********"},
        {"kx_RegNamePW=hunter2secret", "Unknown Command/Setting: kx_RegNamePW ********"},
        {"kx_logpass hunter2secret", "Unknown Command/Setting: kx_logpass ********"},
        {"kx_RegNameFul me hunter2secret", "Unknown Command/Setting: kx_RegNameFul ********"},
        {"kx_rcon2 hunter2secret status", "Unknown Command/Setting: kx_rcon2 ********"},
        {"kx_LogPaswd hunter2", "Unknown Command/Setting: kx_LogPaswd ********"},
        {"kx_LogPasword hunter2", "Unknown Command/Setting: kx_LogPasword ********"},
        {"kx_LgoP hunter2", "Unknown Command/Setting: kx_LgoP ********"},
        {"kx_RegNamPv:hunter2", "Unknown Command/Setting: kx_RegNamPv ********"},
    };
    for (const auto& c : mistyped) {
        run(c[0]);
        EXPECT_EQ(last_printed(), c[1]);
    }
    for (const std::string& line : host.printed) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    std::string log = read_home("kxcl.log");
    EXPECT_NE(log.find("kx_LogPw = ********"), std::string::npos);
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
}

// cb 52: the host echoes a typed line and keeps it in its history as the
// module masks it, so a password typed at the console is never written by
// the game in the clear; the name stays, for the player to see what ran.
TEST_F(DispatchTest, TheHostsEchoOfALineIsMaskedAsTheModuleShowsIt) {
    auto shown = [&](const std::string& line, size_t room = 256) {
        std::vector<char> buffer(room);
        std::snprintf(buffer.data(), room, "%s", line.c_str());
        const kx_word masked = cb(KX_CB_MASK_LINE, kx_word(room), reinterpret_cast<kx_word>(buffer.data()));
        const std::string text = buffer.data();
        EXPECT_EQ(masked, text != line ? 1 : 0) << line;
        return text;
    };
    const char* cases[][2] = {
        {"kx_LogPw hunter2secret", "kx_LogPw ********"},
        {"KX_LOGPW  \"hunter2 secret\" ; echo", "KX_LOGPW ********"},
        {"  kx_RegNamePw hunter2secret", "  kx_RegNamePw ********"},
        {"kx_RegNameFull Bob hunter2secret", "kx_RegNameFull Bob ********"},
        {"kx_RegNamePartial\tBob\thunter2secret", "kx_RegNamePartial\tBob ********"},
        {"kx_LogPwd hunter2secret", "kx_LogPwd ********"},
        {"kx_RegNamePW=hunter2secret", "kx_RegNamePW ********"},
        {"kx_rcon2 hunter2secret status", "kx_rcon2 ********"},
        // Nothing to hide: shown as typed.
        {"kx_LogPw", "kx_LogPw"},
        {"kx_RegNameFull Bob", "kx_RegNameFull Bob"},
        {"kx_LogAddr 127.0.0.1", "kx_LogAddr 127.0.0.1"},
        {"kx_SsOptions 800 600 50 50 1", "kx_SsOptions 800 600 50 50 1"},
        {"kx_Sleep 100", "kx_Sleep 100"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c[0]), c[1]);
    // Too little room for the name and the mask: the mask alone, cut to the room.
    EXPECT_EQ(shown("kx_LogPw hunter2secret", 12), "********");
    EXPECT_EQ(shown("kx_pw a", 8), "*******");
    // A text that does not end within the room is not read.
    char unended[4] = {'k', 'x', '_', 'L'};
    EXPECT_EQ(cb(KX_CB_MASK_LINE, sizeof unended, reinterpret_cast<kx_word>(unended)), 0);
    // Asking changes no setting and prints nothing.
    EXPECT_STREQ(m().settings.log_password, "");
    EXPECT_TRUE(host.printed.empty());
}

// Every slip of one edit from a password setting's name, and a broad sample
// of two, keeps the value off the console (and so out of the log).
TEST_F(DispatchTest, NoMisspellingOfAPasswordSettingShowsTheValue) {
    auto known = [](const std::string& word) {
        auto same = [&](const char* name) {
            if (word.size() != std::strlen(name)) return false;
            for (size_t i = 0; i < word.size(); ++i) {
                if (std::tolower(static_cast<unsigned char>(word[i])) != std::tolower(static_cast<unsigned char>(name[i]))) {
                    return false;
                }
            }
            return true;
        };
        for (const CommandEntry& e : kCommandTable) if (same(e.name)) return true;
        for (const DirectiveEntry& e : kDirectiveTable) if (same(e.name)) return true;
        for (const SettingEntry& e : kSettingTable) if (same(e.name)) return true;
        return false;
    };
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzPW019_-.:=\" \t";
    auto one_edit = [&](const std::string& w) {
        std::vector<std::string> out;
        for (size_t i = 0; i <= w.size(); ++i) {
            if (i < w.size()) out.push_back(w.substr(0, i) + w.substr(i + 1));                               // drop
            if (i + 1 < w.size()) out.push_back(w.substr(0, i) + w[i + 1] + w[i] + w.substr(i + 2));          // swap
            for (char c : alphabet) {
                out.push_back(w.substr(0, i) + c + w.substr(i));                                               // insert
                if (i < w.size()) out.push_back(w.substr(0, i) + c + w.substr(i + 1));                         // replace
            }
        }
        return out;
    };
    std::vector<std::string> slips;
    for (const SettingEntry& s : kSettingTable) {
        if (!s.secret) continue;
        std::vector<std::string> first = one_edit(s.name);
        slips.insert(slips.end(), first.begin(), first.end());
        // Two edits: every word a few steps along the one-edit list, edited again.
        for (size_t i = 0; i < first.size(); i += 37) {
            std::vector<std::string> second = one_edit(first[i]);
            for (size_t k = i % 11; k < second.size(); k += 11) slips.push_back(second[k]);
        }
    }
    ASSERT_GT(slips.size(), 3000u);
    size_t tried = 0;
    for (const std::string& word : slips) {
        if (word.empty() || known(word)) continue;
        host.printed.clear();
        run(word + " hunter2");
        ++tried;
        for (const std::string& line : host.printed) {
            ASSERT_EQ(line.find("hunter2"), std::string::npos) << word << " -> " << line;
        }
    }
    EXPECT_GT(tried, 3000u);
}

}  // namespace
}  // namespace kx::test
