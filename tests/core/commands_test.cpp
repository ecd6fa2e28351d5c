// The command table: every command has exactly one row, no key belongs to
// two commands, every key is one Qt reads, and the README's table of keys
// is the one the table prints.
#include <gtest/gtest.h>

#include <QKeySequence>
#include <QString>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "commands.hpp"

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
