// docs/privacy.md tells players every kind of data the module can send: this
// test reads the kinds from shared_values.h (the server's message kinds, the
// kinds and prefixes of the module's messages, the query and scan
// selectors, the datagram formats) and fails on one the page does not name,
// so that a new kind cannot ship undocumented.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace kx::test {
namespace {

std::filesystem::path project_root() { return std::filesystem::path(KX_TESTDATA_DIR).parent_path().parent_path(); }

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The names in shared_values.h of everything that tells one message, query
// or datagram from another.
std::set<std::string> kinds_in(const std::string& header) {
    std::set<std::string> names;
    const size_t open = header.find("enum ServerMessageKind");
    const size_t close = header.find("};", open);
    if (open != std::string::npos && close != std::string::npos) {
        const std::string body = header.substr(open, close - open);
        const std::regex enumerator(R"(\n\s*(k\w+)\s*=)");
        for (std::sregex_iterator it(body.begin(), body.end(), enumerator), end; it != end; ++it) names.insert((*it)[1]);
    }
    const std::regex constant(R"(inline constexpr [\w:* ]*?\b(k\w+)\s*=)");
    const std::regex kind_name(R"(k\w*(Kind|Prefix|PackageRequest)|kQuery\w+|kScan\w+|kMaster\w*Format|k\w*(Datagram|Request)Format)");
    const std::regex not_a_kind(R"(kScan(Busy|Off|Unknown|NotFound|Refused|DriverAnswer|ResultFormat|FindingFormat))");
    for (std::sregex_iterator it(header.begin(), header.end(), constant), end; it != end; ++it) {
        const std::string name = (*it)[1];
        if (std::regex_match(name, kind_name) && !std::regex_match(name, not_a_kind)) names.insert(name);
    }
    return names;
}

TEST(PrivacyDocument, NamesEveryKindOfMessageTheModuleSendsOrAnswers) {
    const std::string header = read_text(project_root() / "include" / "kestrix" / "shared_values.h");
    const std::string page = read_text(project_root() / "docs" / "privacy.md");
    ASSERT_FALSE(header.empty());
    ASSERT_FALSE(page.empty());
    const std::set<std::string> names = kinds_in(header);
    // The reading itself: the server's kinds, the module's answers, the
    // player's requests, the selectors and the master datagrams are all there.
    for (const char* known : {"kServerQuery", "kServerScanSignatures", "kIdentifierAnswerKind", "kScanFindingKind",
                              "kKickVotePrefix", "kQueryFilePiece", "kScanFolder", "kMasterHelloFormat",
                              "kDistressDatagramFormat", "kAgentPackageRequest"}) {
        EXPECT_EQ(names.count(known), 1u) << known << " was not read from shared_values.h";
    }
    for (const std::string& name : names) {
        EXPECT_NE(page.find("`" + name + "`"), std::string::npos) << "docs/privacy.md does not name " << name;
    }
}

TEST(PrivacyDocument, TheReadmeLinksIt) {
    EXPECT_NE(read_text(project_root() / "README.md").find("(docs/privacy.md)"), std::string::npos);
}

}  // namespace
}  // namespace kx::test
