// The server's readers of the client's answers refuse what the client never
// sends: every malformed form gives nothing.
#include "kxpeer/answers.h"

#include <gtest/gtest.h>

#include "kestrix/shared_values.h"
#include "kxpeer/player_requests.h"

namespace kx::test {
namespace {

using peer::Bytes;

Bytes text(const std::string& t, bool nul = true) {
    Bytes b(t.begin(), t.end());
    if (nul) b.push_back(0);
    return b;
}

const std::string kDigest = "0123456789ABCDEF0123456789ABCDEF";

TEST(PeerAnswersTest, WellFormedAnswers) {
    auto report = peer::parse_cvar_report(text("L\"a b\" = \"x = \"y\"\""));
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->violation_report);
    EXPECT_EQ(report->name, "a b");
    EXPECT_EQ(report->value, "x = \"y\"");

    auto bindings = peer::parse_binding_list(text("A[K = say [x] now] [L = +y] [3 key binding matches found]"));
    ASSERT_TRUE(bindings);
    EXPECT_EQ(bindings->count, 3);
    EXPECT_EQ(bindings->bindings, (std::vector<std::pair<std::string, std::string>>{{"K", "say [x] now"}, {"L", "+y"}}));

    auto piece = peer::parse_file_piece_answer(text("BN100 32 short 68 " + kDigest));
    ASSERT_TRUE(piece);
    EXPECT_TRUE(piece->short_read);
    EXPECT_EQ(piece->bytes_read, 68);
    auto missing = peer::parse_file_piece_answer(text("BNa b.txt NOT_FOUND"));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->found);
    EXPECT_EQ(missing->path, "a b.txt");

    auto entry = peer::parse_host_file_answer(text("BUmy file.pk3 " + kDigest + " -7"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "my file.pk3");
    EXPECT_EQ(entry->number, -7);

    auto names = peer::parse_registered_names(text("R\"a\"b\" \"" + kDigest + "\" 2 \"c\" \"" + kDigest + "\" 1 "));
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), 2u);
    EXPECT_EQ((*names)[0].match, "a\"b");
    EXPECT_EQ((*names)[1].kind, 1);

    EXPECT_EQ(peer::parse_last_check_status(Bytes{'B', 'W', 0x24, 0x4E, 0, 0}), 20004);
    EXPECT_EQ(peer::parse_cvar_list_request(text("BC12")), 12);
}

TEST(PeerAnswersTest, MalformedCvarReports) {
    for (const Bytes& m : {text("M"), text("Mname"), text("Mname = \"x"), text("Mname = x\""), text("M\"name\" = \"x\""),
                           text("Ma b = \"x\""), text("M\"a b = \"x\""), text("Xname = \"x\""), text("Mname = \"x\"", false),
                           Bytes{'M', 'n', 0, ' ', '=', ' ', '"', '"', 0}, Bytes{}}) {
        EXPECT_FALSE(peer::parse_cvar_report(m)) << std::string(m.begin(), m.end());
    }
}

TEST(PeerAnswersTest, MalformedSearchAnswers) {
    for (const Bytes& m : {text("A"), text("A[1 key binding matches found]"), text("A[2 key binding match found]"),
                           text("A[K = x] [0 key binding matches found]"), text("Ax [1 key binding match found]"),
                           text("A[Kx] [1 key binding match found]"), text("A[-1 key binding matches found]"),
                           text("A[99999999999 key binding matches found]"), text("Q[1 key binding match found]")}) {
        EXPECT_FALSE(peer::parse_binding_list(m)) << std::string(m.begin(), m.end());
    }
    for (const Bytes& m : {text("Q"), text("Q[1 cvar matches found]"), text("Q[2 user cvar found]"), text("Q\"a\" [0 changed cvars found]"),
                           text("Qa [1 cvar match found]"), text("Q\"a [1 cvar match found]"), text("A[0 cvar matches found]")}) {
        EXPECT_FALSE(peer::parse_name_list(m)) << std::string(m.begin(), m.end());
    }
}

TEST(PeerAnswersTest, MalformedFileAnswers) {
    for (const Bytes& m : {text("BN"), text("BN5"), text("BN5 x"), text("BN5 0"), text("BN5 0 short"), text("BN5 0 5"),
                           text("BN5 0 5 " + kDigest + " extra"), text("BN5 0 5 " + kDigest.substr(1)),
                           text("BN5 0 5 " + std::string(32, 'g')), text("BN0 0 5"), text("BN-5 0"), text("BU"),
                           text("BN5 0 long 5 " + kDigest), text("BN5 0 9999999999 " + kDigest), text("BK5")}) {
        EXPECT_FALSE(peer::parse_file_piece_answer(m)) << std::string(m.begin(), m.end());
    }
    for (const Bytes& m : {text("BU"), text("BUname"), text("BUname digest"), text("BUname digest x"), text("BU digest 5"),
                           text("BNname digest 5")}) {
        EXPECT_FALSE(peer::parse_host_file_answer(m)) << std::string(m.begin(), m.end());
    }
}

TEST(PeerAnswersTest, MalformedNumbers) {
    for (const Bytes& m : {text("BK"), text("BKx"), text("BK-5"), text("BK4294967296"), text("BK9999999999"), text("BK5 "), text("BK5", false)}) {
        EXPECT_FALSE(peer::parse_number_answer(m)) << std::string(m.begin(), m.end());
    }
    for (const Bytes& m : {Bytes{'B', 'W', 1, 2, 3}, Bytes{'B', 'W', 1, 2, 3, 4, 5}, Bytes{'B', 'X', 1, 2, 3, 4}, Bytes{}}) {
        EXPECT_FALSE(peer::parse_last_check_status(m));
    }
    for (const Bytes& m : {text("T130599"), text("T130700"), text("T1306001"), text("X130650")}) {
        EXPECT_FALSE(peer::parse_random_status(m)) << std::string(m.begin(), m.end());
    }
    for (const Bytes& m : {text("BC"), text("BC-1"), text("BC01"), text("BCx"), text("BC9999999999"), text("BD 1"), text("BC1", false)}) {
        EXPECT_FALSE(peer::parse_cvar_list_request(m)) << std::string(m.begin(), m.end());
    }
}

TEST(PeerAnswersTest, MalformedRegisteredNames) {
    for (const Bytes& m : {text("R"), text("Rx"), text("R\"a\" \"" + kDigest + "\" 1"), text("R\"a\" \"" + kDigest + "\" x "),
                           text("R\"a\" \"" + kDigest.substr(1) + "\" 1 "), text("R\"a\" " + kDigest + " 1 "),
                           text("R\"a\" \"" + kDigest + "\"1 "), text("S\"a\" \"" + kDigest + "\" 1 ")}) {
        EXPECT_FALSE(peer::parse_registered_names(m)) << std::string(m.begin(), m.end());
    }
}

TEST(PeerPlayerRequestsTest, KindsAndTheRelayedLine) {
    using Kind = peer::PlayerRequestKind;
    const std::tuple<std::string, Kind, std::string> cases[] = {
        {"BD 3", Kind::player_list, "3"},       {"BTadmins", Kind::admin_list, "admins"},
        {"BBr_mode", Kind::cvar_value, "r_mode"}, {"BJ ", Kind::power, ""},
        {"BR top 10", Kind::server_request, "top 10"}, {"U4", Kind::kick_vote, "4"},
        {"Vstatus", Kind::rcon, "status"},      {"Akx_ypg_x 1", Kind::relayed_line, "kx_ypg_x 1"},
    };
    for (const auto& [message, kind, argument] : cases) {
        const auto got = peer::parse_player_request(text(message), false);
        ASSERT_TRUE(got) << message;
        EXPECT_EQ(got->kind, kind) << message;
        EXPECT_EQ(got->argument, argument) << message;
    }
    EXPECT_FALSE(peer::parse_player_request(text("A[1 key binding match found]"), true));
    EXPECT_TRUE(peer::parse_player_request(text("BD 3"), true));
    for (const Bytes& m : {text("BK36"), text("BN5 0"), text("M\"a\" = \"b\""), text("BD"), text("BD 3", false), Bytes{}}) {
        EXPECT_FALSE(peer::parse_player_request(m, false)) << std::string(m.begin(), m.end());
    }
}

}  // namespace
}  // namespace kx::test
