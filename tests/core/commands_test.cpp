// The command table: every command has exactly one row, no key belongs to
// two commands, every key is one Qt reads, and the README's table of keys
// and the manual page's list of keys are the ones the table prints.
#include <gtest/gtest.h>

#include <QKeySequence>
#include <QString>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "commands.hpp"
#include "man_text.hpp"

using namespace quorvane;

TEST(Commands, EveryIdHasOneRowAndEveryKeyOneCommand) {
    std::set<CommandId> ids;
    std::map<std::string, std::string> owner;  // key -> command
    for (const Command& c : commands()) {
        EXPECT_TRUE(ids.insert(c.id).second) << c.name << " has two rows";
        EXPECT_FALSE(c.name.empty());
        for (const std::string& key : c.keys) {
            const auto [at, fresh] = owner.emplace(key, c.name);
            EXPECT_TRUE(fresh) << key << " belongs to " << at->second << " and " << c.name;
            const QKeySequence sequence(QString::fromStdString(key), QKeySequence::PortableText);
            EXPECT_EQ(sequence.count(), 1) << key;
            EXPECT_EQ(sequence.toString(QKeySequence::PortableText).toStdString(), key) << "not Qt's own text";
        }
    }
    for (int id = static_cast<int>(CommandId::NewImage); id <= static_cast<int>(CommandId::Help); ++id)
        EXPECT_TRUE(ids.count(static_cast<CommandId>(id))) << "command " << id << " has no row";
    EXPECT_EQ(&command(CommandId::Movie), &commands()[static_cast<std::size_t>(CommandId::Movie)])
        << "rows are in the order of the ids";
}

TEST(Commands, ZoomCommandsAreTheNineCellsInReadingOrder) {
    const char* cells[] = {"A1", "A2", "A3", "B1", "B2", "B3", "C1", "C2", "C3"};
    for (int index = 0; index < 9; ++index) {
        const Command& c = command(zoomCommand(index));
        EXPECT_EQ(c.name, std::string("Zoom ") + cells[index]);
        ASSERT_EQ(c.keys.size(), 1u);
        EXPECT_EQ(c.keys[0], std::to_string(index + 1));
        EXPECT_EQ(tooltipText(c), std::string("Zoom into ") + cells[index] + " (" + std::to_string(index + 1) + ")");
    }
    EXPECT_THROW(zoomCommand(9), std::out_of_range);
    EXPECT_THROW(zoomCommand(-1), std::out_of_range);
}

TEST(Commands, HelpPanelListsEveryKeyOfEveryCommandWithAHelpLine) {
    const std::string html = helpPanelHtml();
    for (const Command& c : commands()) {
        if (c.help.empty()) continue;
        EXPECT_NE(html.find(c.help), std::string::npos) << c.name;
        for (const std::string& key : c.keys) {
            if (c.helpKeys.empty()) {
                EXPECT_NE(html.find(key), std::string::npos) << c.name << ": " << key;
            }
        }
        if (!c.pointer.empty()) {
            EXPECT_NE(html.find(c.pointer), std::string::npos) << c.name;
        }
    }
}

TEST(Commands, OnlyEscAndQuitTakeInputDuringLongWork) {
    for (const Command& c : commands()) {
        EXPECT_TRUE(takesInput(c.enabled, false)) << c.name;
        EXPECT_EQ(takesInput(c.enabled, true), c.id == CommandId::Cancel || c.id == CommandId::Quit) << c.name;
    }
}

// The README's table between its two markers is exactly readmeTable(); on
// a difference the test prints the table to paste in.
TEST(Commands, ReadmeTableIsGeneratedFromTheTable) {
    std::ifstream in(std::string(QUORVANE_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(in) << "README.md not found";
    std::stringstream all;
    all << in.rdbuf();
    const std::string readme = all.str();
    const std::string begin = "<!-- keys: generated from core/commands.cpp; the commands test prints it -->\n";
    const std::string end = "<!-- end of keys -->\n";
    const std::size_t from = readme.find(begin);
    ASSERT_NE(from, std::string::npos) << "README.md has no marker " << begin;
    const std::size_t to = readme.find(end, from);
    ASSERT_NE(to, std::string::npos) << "README.md has no marker " << end;
    const std::string section = readme.substr(from + begin.size(), to - from - begin.size());
    EXPECT_EQ(section, readmeTable()) << "README.md's table of keys should read:\n" << readmeTable();
}

namespace {

// The text of the file at `path` (under the source folder) between the
// lines `begin` and `end`; fails the test when either is missing.
std::string between(const std::string& path, const std::string& begin, const std::string& end) {
    std::ifstream in(std::string(QUORVANE_SOURCE_DIR) + "/" + path);
    EXPECT_TRUE(in) << path << " not found";
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const std::size_t from = text.find(begin);
    EXPECT_NE(from, std::string::npos) << path << " has no marker " << begin;
    const std::size_t to = text.find(end, from);
    EXPECT_NE(to, std::string::npos) << path << " has no marker " << end;
    if (from == std::string::npos || to == std::string::npos) return "(no section)";
    return text.substr(from + begin.size(), to - from - begin.size());
}

}  // namespace

// The manual page's keys between its two markers are exactly manKeys(); on
// a difference the test prints the text to paste in.
TEST(Commands, ManPageKeysAreGeneratedFromTheTable) {
    const std::string section = between("packaging/quorvane.1",
                                        ".\\\" keys: generated from core/commands.cpp; the commands test prints it\n",
                                        ".\\\" end of keys\n");
    EXPECT_EQ(section, manKeys()) << "packaging/quorvane.1's keys should read:\n" << manKeys();
}

// The README's markdown and the tables' texts become roff that shows them
// as they are: nothing read as a request, an escape or a link.
TEST(Commands, RoffTextShowsTheTextAsItIs) {
    const std::vector<std::string> options = {"--size", "-o"};
    const struct {
        std::string text, roff;
    } cases[] = {
        {"plain words", "plain words"},
        {"a - b, --x and C:\\path", "a \\- b, \\-\\-x and C:\\epath"},
        {".starts like a request", "\\&.starts like a request"},
        {"'starts like a request", "\\&'starts like a request"},
        {"two\n.lines", "two\n\\&.lines"},
        {"as `--supersample 2` gives", "as \\fB\\-\\-supersample 2\\fR gives"},
        {"an open `code", "an open \\fBcode\\fR"},
        {"movie (see [Zoom movies](#zoom-movies)); more", "movie; more"},
        {"see [Finding](#finding) here", "see Finding here"},
        {"3 \u00d7 3, 1 \u2026 9, \u2212, 2\u00d72", "3 \\[u00D7] 3, 1 \\[u2026] 9, \\[u2212], 2\\[u00D7]2"},
        {"use --size N or -o, not --sizes or x-o", "use \\fB\\-\\-size\\fR N or \\fB\\-o\\fR, not \\-\\-sizes or x\\-o"},
    };
    for (const auto& c : cases) EXPECT_EQ(roffText(c.text, options), c.roff) << c.text;
    EXPECT_EQ(sentence("zooms in"), "Zooms in.");
    EXPECT_EQ(sentence("Ends here."), "Ends here.");
}
