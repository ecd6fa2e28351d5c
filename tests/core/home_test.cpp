// Choosing and preparing the folder the program works in.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "home.hpp"
#include "state_file.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using quorvane::chooseWorkingFolder;
using quorvane::messagePath;
using quorvane::prepareHome;

namespace {

// An installed layout: prefix/bin and the run-time data where the package
// puts it, plus a current folder and a user's home.
struct Layout {
    test_support::TempDir root;
    fs::path bin = root.path() / "prefix/bin";
    fs::path data = bin / quorvane::INSTALLED_DATA;
    fs::path current = root.path() / "current";
    fs::path user = root.path() / "user";

    Layout() {
        fs::create_directories(bin);
        fs::create_directories(data);
        fs::create_directories(current);
        fs::create_directories(user);
        test_support::writeFile((data / "state.txt").string(), "state from the package\n");
        test_support::writeFile((data / "start_screen.png").string(), "start screen from the package");
    }
};

}  // namespace

TEST(Home, InstalledDataIsUnderShareBesideBin) {
    Layout l;
    EXPECT_EQ(fs::weakly_canonical(l.data), fs::weakly_canonical(l.root.path() / "prefix/share/quorvane"));
}

TEST(Home, WorkingFolderFollowsTheRule) {
    Layout l;
    const fs::path elsewhere = l.root.path() / "build/quorvane";  // no data beside it
    fs::create_directories(elsewhere);
    const fs::path own = l.root.path() / "own";
    fs::create_directories(own);
    test_support::writeFile((own / "state.txt").string(), "a state of the user's\n");
    struct Case {
        const char* name;
        fs::path current, executableDir;
        const char* quorvaneHome;
        const char* home;
        fs::path expected;
        bool prepared;
    };
    const std::string user = l.user.string(), custom = (l.root.path() / "custom").string();
    const Case cases[] = {
        {"installed, started anywhere", l.current, l.bin, nullptr, user.c_str(), l.user / "Quorvane", true},
        {"installed, QUORVANE_HOME", l.current, l.bin, custom.c_str(), user.c_str(), custom, true},
        {"installed, QUORVANE_HOME empty", l.current, l.bin, "", user.c_str(), l.user / "Quorvane", true},
        {"installed, started in a folder with state.txt", own, l.bin, custom.c_str(), user.c_str(), own, false},
        {"build folder, started anywhere", l.current, elsewhere, custom.c_str(), user.c_str(), l.current, false},
        {"build folder, started in a folder with state.txt", own, elsewhere, nullptr, user.c_str(), own, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const quorvane::WorkingFolder chosen = chooseWorkingFolder(c.current, c.executableDir, c.quorvaneHome, c.home);
        EXPECT_EQ(chosen.folder, c.expected);
        EXPECT_EQ(chosen.data.has_value(), c.prepared);
        if (chosen.data) {
            EXPECT_EQ(*chosen.data, l.data);
        }
    }
    // A package missing half its data is no installed program.
    fs::remove(l.data / "start_screen.png");
    EXPECT_EQ(chooseWorkingFolder(l.current, l.bin, nullptr, user.c_str()).folder, l.current);
}

TEST(Home, InstalledProgramWithoutAnyHomeSaysSo) {
    Layout l;
    try {
        chooseWorkingFolder(l.current, l.bin, nullptr, nullptr);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("neither QUORVANE_HOME nor HOME is set"), std::string::npos) << e.what();
    }
}

TEST(Home, PreparingMakesTheFoldersAndKeepsTheUsersState) {
    Layout l;
    const fs::path home = l.user / "Quorvane";
    prepareHome(home, l.data);
    EXPECT_TRUE(fs::is_directory(home / "output_images"));
    EXPECT_EQ(test_support::readFile((home / "state.txt").string()), "state from the package\n");
    EXPECT_EQ(test_support::readFile((home / "temp_images/start_screen.png").string()), "start screen from the package")
        << "the start screen";
    // Again, after use: the state and the saved pictures stay, the start
    // screen is the package's again.
    test_support::writeFile((home / "state.txt").string(), "the user's state\n");
    test_support::writeFile((home / "output_images/62.9.png").string(), "a saved picture");
    test_support::writeFile((home / "temp_images/start_screen.png").string(), "spoilt");
    prepareHome(home, l.data);
    EXPECT_EQ(test_support::readFile((home / "state.txt").string()), "the user's state\n");
    EXPECT_EQ(test_support::readFile((home / "output_images/62.9.png").string()), "a saved picture");
    EXPECT_EQ(test_support::readFile((home / "temp_images/start_screen.png").string()), "start screen from the package")
        << "the start screen";
    // Nothing else left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(home)) ++entries;
    EXPECT_EQ(entries, 3);
}

TEST(Home, PreparingNeverWritesThroughALinkAtTheStartScreen) {
    Layout l;
    const fs::path home = l.user / "Quorvane";
    fs::create_directories(home / "temp_images");
    test_support::writeFile((l.user / "precious.png").string(), "the user's own picture");
    fs::create_symlink(l.user / "precious.png", home / "temp_images/start_screen.png");
    prepareHome(home, l.data);
    EXPECT_EQ(test_support::readFile((l.user / "precious.png").string()), "the user's own picture");
    EXPECT_FALSE(fs::is_symlink(home / "temp_images/start_screen.png"));
    EXPECT_EQ(test_support::readFile((home / "temp_images/start_screen.png").string()), "start screen from the package");
}

TEST(Home, PreparingFailsNamingWhatCannotBeMade) {
    Layout l;
    const fs::path home = l.user / "Quorvane";
    fs::create_directories(home);
    test_support::writeFile((home / "output_images").string(), "a file where the folder goes");
    try {
        prepareHome(home, l.data);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find((home / "output_images").string() + ": cannot make the folder"),
                  std::string::npos)
            << e.what();
    }
    fs::remove(home / "output_images");
    fs::remove(l.data / "state.txt");
    try {
        prepareHome(home, l.data);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find((home / "state.txt").string() + ": cannot copy the state file from"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(fs::exists(home / "state.txt"));
    for (const auto& e : fs::directory_iterator(home))
        EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
}

// Messages name a file by its whole path, the home written as "~", so that
// the user always sees where it went.
TEST(Home, MessagePathsAreWholeWithTheHomeAsTilde) {
    const struct {
        const char* path;
        const char* home;
        const char* shown;
    } cases[] = {
        {"/home/ann/Quorvane/output_images/1.5.png", "/home/ann", "~/Quorvane/output_images/1.5.png"},
        {"/home/ann/Quorvane/output_images/1.5.png", "/home/ann/", "~/Quorvane/output_images/1.5.png"},
        {"/home/ann/Quorvane/./output_images//1.5.png", "/home/ann", "~/Quorvane/output_images/1.5.png"},
        {"/home/ann", "/home/ann", "~"},
        {"/home/anna/x.png", "/home/ann", "/home/anna/x.png"},  // not under /home/ann
        {"/srv/pictures/x.png", "/home/ann", "/srv/pictures/x.png"},
        {"/srv/pictures/x.png", "/", "/srv/pictures/x.png"},  // a home of "/" is no shorthand
        {"/home/ann/x.png", nullptr, "/home/ann/x.png"},
        {"/home/ann/x.png", "", "/home/ann/x.png"},
        {"/home/ann/x.png", "home/ann", "/home/ann/x.png"},  // a relative HOME is none
        {"/1.5.png", "/home/ann", "/1.5.png"},  // an empty output folder
    };
    for (const auto& c : cases)
        EXPECT_EQ(messagePath(c.path, c.home), c.shown) << c.path << " with HOME " << (c.home ? c.home : "unset");

    // Only an absurd path is cut, around its middle, keeping whole
    // characters and the file name.
    std::string longPath("/srv/");
    longPath.append(300, 'a').append("/\u00e9t\u00e9/1.5.png");
    const std::string cut = messagePath(longPath, "/home/ann");
    EXPECT_LE(cut.size(), quorvane::MAX_MESSAGE_PATH);
    EXPECT_EQ(cut.substr(0, 50), longPath.substr(0, 50));
    EXPECT_NE(cut.find("..."), std::string::npos) << cut;
    EXPECT_EQ(cut.substr(cut.size() - 13), "\u00e9t\u00e9/1.5.png");
    // Appended, not "x" + std::string(...): GCC 12 warns wrongly
    // (-Wrestrict) about the insertion at the front that makes.
    std::string edge("/srv/");
    edge.append(quorvane::MAX_MESSAGE_PATH - 5, 'b');
    EXPECT_EQ(messagePath(edge, nullptr), edge);  // as long as a whole path may be
    EXPECT_NE(messagePath(edge + "b", nullptr), edge + "b");
    // Cut points inside a character move to its start: "é" is two bytes.
    std::string accents("/"), expected("/");
    accents.append(98, 'c');
    expected.append(98, 'c').append("...");
    for (int k = 0; k < 150; ++k) accents += "\u00e9";
    for (int k = 0; k < 65; ++k) expected += "\u00e9";
    EXPECT_EQ(messagePath(accents + "x", nullptr), expected + "x");

    // A relative path is made whole from the working directory.
    test_support::TempDir dir;
    test_support::WorkingDir cwd(dir.path());
    const std::string here = std::filesystem::current_path().string();
    EXPECT_EQ(messagePath("output_images/62.9.png", "/nowhere"), here + "/output_images/62.9.png");
    const std::filesystem::path parent = std::filesystem::current_path().parent_path();
    EXPECT_EQ(messagePath("output_images/62.9.png", parent.c_str()),
              "~/" + std::filesystem::current_path().filename().string() + "/output_images/62.9.png");
}

// The socket of a home's window: one name per home however it is written,
// another for another home, and always short enough to be a socket's path.
TEST(Home, EachHomeHasOneShortSocketName) {
    using quorvane::viewSocketPath;
    test_support::TempDir dir;
    const fs::path home = dir.path() / "home";
    fs::create_directories(home / "inner");
    fs::create_directory_symlink(home, dir.path() / "linked");
    const std::string run = (dir.path() / "run").string();
    const std::string socket = viewSocketPath(home, run.c_str(), 1000);
    const std::string name = fs::path(socket).filename().string();
    EXPECT_EQ(fs::path(socket).parent_path(), dir.path() / "run");
    EXPECT_EQ(name.size(), std::string("quorvane-0123456789abcdef.socket").size()) << name;
    EXPECT_EQ(name.find_first_not_of("quorvane-0123456789abcdef.socket"), std::string::npos) << name;
    // The same home, written otherwise.
    for (const fs::path& same : {home / "inner/..", home / ".", dir.path() / "linked", fs::path(home.string() + "/")})
        EXPECT_EQ(viewSocketPath(same, run.c_str(), 1000), socket) << same;
    {
        test_support::WorkingDir cwd(home / "inner");
        EXPECT_EQ(viewSocketPath("..", run.c_str(), 1000), socket);
    }
    // Other homes.
    EXPECT_NE(viewSocketPath(home / "inner", run.c_str(), 1000), socket);
    EXPECT_NE(viewSocketPath(dir.path() / "Home", run.c_str(), 1000), socket);
    // A home with a very long path, and one that does not exist yet.
    const fs::path deep = dir.path() / std::string(200, 'a') / std::string(200, 'b') / std::string(200, 'c');
    EXPECT_EQ(viewSocketPath(deep, run.c_str(), 1000).size(), socket.size());
    EXPECT_NE(viewSocketPath(deep, run.c_str(), 1000), socket);
    // Without a usable runtime folder: /tmp, the user in the name.
    const std::string hash = name.substr(9, 16);
    const std::string inTmp = "/tmp/quorvane-1000-" + hash + ".socket";
    EXPECT_EQ(viewSocketPath(home, nullptr, 1000), inTmp);
    EXPECT_EQ(viewSocketPath(home, "", 1000), inTmp);
    EXPECT_EQ(viewSocketPath(home, "relative/run", 1000), inTmp);
    EXPECT_EQ(viewSocketPath(home, ("/" + std::string(90, 'r')).c_str(), 1000), inTmp);
    EXPECT_EQ(viewSocketPath(home, nullptr, 4242), "/tmp/quorvane-4242-" + hash + ".socket");
    EXPECT_LE(viewSocketPath(deep, nullptr, 4294967295u).size(), quorvane::MAX_SOCKET_PATH);
}
