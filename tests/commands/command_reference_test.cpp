// The command reference (docs/commands.md) is generated from the console
// tables; this test fails when the two drift apart. Run it with
// KX_UPDATE_DOCS=1 to rewrite the section from the tables.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_table.h"

namespace kx::test {
namespace {

constexpr const char* kHeading = "## Lines the module takes\n";

// From the test data folder (an absolute path), not from __FILE__, which a
// compiler cache with a base directory makes relative to the build folder.
std::filesystem::path reference_path() {
    return std::filesystem::path(KX_TESTDATA_DIR).parent_path().parent_path() / "docs" / "commands.md";
}

// "[args] - text" -> args and text; "- text" -> no args.
void split_help(const char* help, std::string& arguments, std::string& text) {
    std::string h = help;
    if (h.rfind("- ", 0) == 0) {
        arguments.clear();
        text = h.substr(2);
        return;
    }
    size_t dash = h.find(" - ");
    arguments = dash == std::string::npos ? h : h.substr(0, dash);
    text = dash == std::string::npos ? "" : h.substr(dash + 3);
}

std::string code(const std::string& s) { return s.empty() ? "" : "`" + s + "`"; }

std::string kind_text(const SettingEntry& s) {
    switch (s.kind) {
        case SettingKind::toggle:
            return "switch";
        case SettingKind::text:
            return "text";
        default:
            return "number";
    }
}

std::string range_text(const SettingEntry& s) {
    if (s.kind == SettingKind::text) return "up to " + std::to_string(s.maximum) + " characters";
    if (s.kind == SettingKind::toggle) return "0 or 1";
    return std::to_string(s.minimum) + " to " + std::to_string(s.maximum);
}

std::string generated_section() {
    std::ostringstream out;
    out << kHeading << "\n"
        << "Generated from the tables in `src/commands/command_table.cpp` (a test\n"
           "compares this section with them; `KX_UPDATE_DOCS=1` rewrites it). Every\n"
           "name is matched ignoring ASCII case. A line is tried against the commands,\n"
           "then the directives, then the settings; the argument of a command or\n"
           "directive is the rest of its line. `//` starts a comment anywhere.\n"
           "Lines beginning with `kx_ypg_` are relayed whole to the game server (at\n"
           "most two every 2 seconds).\n\n"
           "In the game's console, `kx_Help` shows every command, directive and setting\n"
           "with its help (`kx_Help NAME` one of them), and Tab after `kx_` lists every\n"
           "command and setting whose name begins with what was typed. The help texts\n"
           "say which commands send something to the game server; `kx_SentList` shows\n"
           "what was sent ([privacy.md](privacy.md)).\n\n"
        << "### Commands\n\n"
        << "| Name | Arguments | Help text |\n|---|---|---|\n";
    for (const CommandEntry& c : kCommandTable) {
        std::string arguments, text;
        split_help(c.help, arguments, text);
        out << "| " << code(c.name) << " | " << arguments << " | " << text << " |\n";
    }
    out << "\n### Directives\n\n"
        << "Used mostly by configuration files and the game server.\n\n"
        << "| Name | Arguments | What it does |\n|---|---|---|\n";
    for (const DirectiveEntry& d : kDirectiveTable) {
        out << "| " << code(d.name) << " | " << d.arguments << " | " << d.summary << " |\n";
    }
    out << "\n### Settings\n\n"
        << "A setting line is the name, then a blank and a value; the name alone shows the\n"
           "value. Numbers are clamped into their range; text may be quoted, and `\"\"`\n"
           "empties it. Passwords are masked whenever they are shown, also when an\n"
           "unknown line names a password setting misspelled by up to two edits (or\n"
           "spelled out, as in `kx_LogPasword`): \"Unknown Command/Setting\" then shows\n"
           "only the name and masks the rest.\n\n"
        << "| Name | Kind | Range | Help text | Use |\n|---|---|---|---|---|\n";
    for (const SettingEntry& s : kSettingTable) {
        const SettingHelp* help = find_setting_help(s.name);
        std::string use = s.summary;
        if (s.secret) use += "; masked when shown";
        out << "| " << code(s.name) << " | " << kind_text(s) << " | " << range_text(s) << " | "
            << (help != nullptr ? help->help : "") << " | " << use << " |\n";
    }
    return out.str();
}

TEST(CommandReference, DocumentSectionMatchesTheTables) {
    const std::filesystem::path path = reference_path();
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << path;
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string document = buffer.str();
    in.close();

    const size_t at = document.find(kHeading);
    const std::string expected = generated_section();
    if (std::getenv("KX_UPDATE_DOCS") != nullptr) {
        std::string head = at == std::string::npos ? document + "\n" : document.substr(0, at);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << head << expected;
        return;
    }
    ASSERT_NE(at, std::string::npos) << path << " has no \"" << kHeading << "\" section";
    EXPECT_EQ(document.substr(at), expected) << "run the tests with KX_UPDATE_DOCS=1 to regenerate it";
}

TEST(CommandReference, TablesAgreeWithEachOther) {
    // Every help entry names a real setting; no two names are the same.
    for (const SettingHelp& h : kSettingHelpTable) {
        bool found = false;
        for (const SettingEntry& s : kSettingTable) found = found || std::strcmp(s.name, h.name) == 0;
        EXPECT_TRUE(found) << h.name;
    }
    std::vector<std::string> names;
    for (const CommandEntry& c : kCommandTable) names.push_back(c.name);
    for (const DirectiveEntry& d : kDirectiveTable) names.push_back(d.name);
    for (const SettingEntry& s : kSettingTable) names.push_back(s.name);
    for (std::string& n : names) {
        for (char& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

}  // namespace
}  // namespace kx::test
