// The kept library against files it did not make: damaged lists set aside
// without losing an earlier copy, lists that cannot be read never written
// over, the library's limit where views enter, another writer's views kept
// through K and Delete, a thumbnail name already taken, and named pipes
// where files belong (never waited on).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hang_guard.hpp"
#include "kept_library.hpp"
#include "test_support.hpp"
#include "view_list.hpp"
#include "view_texts.hpp"

using namespace image_util;
namespace fs = std::filesystem;
using test_support::readFile;
using test_support::TempDir;
using test_support::writeFile;

namespace {

const SeedView A{62.9, FULL_WINDOW};
const SeedView B{31.9435, {{0, 0}, {1e-05, 1.5e-05}}};
const SeedView C{62.9, {{3, 3}, {6, 6}}};
const SeedView D{7.25, FULL_WINDOW};

// The message of what `run` throws; "" when it throws nothing.
std::string thrown(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Appends `line` to `path` from another process, as a second writer would.
void appendFromAnotherProcess(const std::string& line, const std::string& path) {
    ASSERT_EQ(std::system(("printf '%s\\n' '" + line + "' >> '" + path + "'").c_str()), 0);
}

class KeptHostile : public ::testing::Test {
protected:
    TempDir dir;
    test_support::WorkingDir here{dir.path()};
    void SetUp() override { fs::create_directory("kept"); }
};

}  // namespace

// A second damaged list goes beside the first copy, never over it, and so
// does one whose first name a folder has taken; what stood there stays.
TEST_F(KeptHostile, SetAsideNeverReplacesAnEarlierCopy) {
    const struct {
        const char* what;
        std::function<void()> before;  // what stands at kept.txt.damaged
        std::function<void()> still;   // checks it is still there
    } cases[] = {
        {"an earlier damaged list", [] { writeFile("kept/kept.txt.damaged", "first\n"); },
         [] { EXPECT_EQ(readFile("kept/kept.txt.damaged"), "first\n"); }},
        {"a folder", [] { fs::create_directory("kept/kept.txt.damaged"); },
         [] { EXPECT_TRUE(fs::is_directory("kept/kept.txt.damaged")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        writeFile("kept/kept.txt", "62.9\nsecond\n");
        KeptLibrary library;
        const std::string report = library.load();
        EXPECT_NE(report.find("kept aside as kept/kept.txt.damaged-2"), std::string::npos) << report;
        EXPECT_EQ(readFile("kept/kept.txt.damaged-2"), "62.9\nsecond\n");
        c.still();
        // A third goes to -3; K after a damaged start writes a new list.
        writeFile("kept/kept.txt", "third\n");
        EXPECT_NE(library.load().find("kept aside as kept/kept.txt.damaged-3"), std::string::npos);
        EXPECT_EQ(readFile("kept/kept.txt.damaged-3"), "third\n");
        c.still();
        fs::remove_all("kept");
        fs::create_directory("kept");
    }
}

// A list damaged on disk after the start is set aside when K or Delete
// finds it, told in report(), and the new list goes on from the views read
// last; the copy holds what was there.
TEST_F(KeptHostile, ListDamagedAfterTheStartIsSetAsideByKeep) {
    writeViewList("kept/kept.txt", {A});
    writeFile("kept/kept.txt.damaged", "earlier\n");
    KeptLibrary library;
    ASSERT_EQ(library.load(), "");
    writeFile("kept/kept.txt", "62.9\nnot a view\n");
    ASSERT_TRUE(library.keep(C));
    EXPECT_NE(library.report().find("kept/kept.txt: line 2: "), std::string::npos) << library.report();
    EXPECT_NE(library.report().find("kept aside as kept/kept.txt.damaged-2"), std::string::npos) << library.report();
    EXPECT_EQ(readFile("kept/kept.txt.damaged-2"), "62.9\nnot a view\n");
    EXPECT_EQ(readFile("kept/kept.txt.damaged"), "earlier\n");
    EXPECT_EQ(readViewList("kept/kept.txt"), (std::vector<SeedView>{A, C}));
}

// A list that cannot be opened or read is left where it is at the start,
// and K and Delete then refuse, naming it and what to do, rather than
// write a new list over it. A named pipe is never waited on.
TEST_F(KeptHostile, ListThatCannotBeReadIsNeverWrittenOver) {
    const bool root = ::geteuid() == 0;
    std::optional<test_support::SocketFile> socket;
    const struct {
        const char* what;
        std::function<void()> make;
        std::string reason;
    } cases[] = {
        {"a named pipe", [] { ASSERT_TRUE(test_support::makeFifo("kept/kept.txt")); },
         "kept/kept.txt: is not a regular file (a named pipe)"},
        {"a socket", [&] { socket.emplace("kept/kept.txt"); },
         std::string("kept/kept.txt: cannot open it (") + std::strerror(ENXIO) + ")"},
        // Root reads every file: there a file without read permission
        // cannot be made, and the pipe and the socket above stand for it.
        {"a file no one may read",
         [root] {
             writeViewList("kept/kept.txt", {A, B});
             if (!root) fs::permissions("kept/kept.txt", fs::perms::none);
         },
         root ? "" : "kept/kept.txt: cannot open it (Permission denied)"},
    };
    for (const auto& c : cases) {
        if (c.reason.empty()) continue;
        SCOPED_TRACE(c.what);
        c.make();
        struct stat before {};
        ASSERT_EQ(::lstat("kept/kept.txt", &before), 0);
        test_support::HangGuard guard("kept/kept.txt", 20);
        KeptLibrary library;
        EXPECT_EQ(thrown([&] { library.load(); }), c.reason);
        EXPECT_TRUE(library.views().empty());
        for (const auto& [action, run] : std::vector<std::pair<const char*, std::function<void()>>>{
                 {"K", [&] { library.keep(C); }}, {"Delete", [&] { library.remove(A); }}}) {
            SCOPED_TRACE(action);
            const std::string message = thrown(run);
            EXPECT_EQ(message.rfind(c.reason + "; not written: make it a readable file or move it away", 0), 0u)
                << message;
        }
        EXPECT_FALSE(guard.stop()) << "waited on the named pipe";
        struct stat after {};
        ASSERT_EQ(::lstat("kept/kept.txt", &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the list was replaced";
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_FALSE(fs::exists("kept/kept.txt.damaged"));
        EXPECT_FALSE(fs::exists("kept/" + viewText(C) + ".png"));
        socket.reset();
        if (fs::exists(fs::symlink_status("kept/kept.txt"))) fs::permissions("kept/kept.txt", fs::perms::owner_all);
        fs::remove("kept/kept.txt");
    }
}

// The limit the list is read with is the limit K keeps to: the last view
// that fits is kept and the list still loads; one more is refused, with no
// thumbnail made and the list as it was.
TEST_F(KeptHostile, KeepStopsAtTheLimitTheListIsReadWith) {
    std::vector<SeedView> many;
    for (std::size_t i = 1; i < MAX_LISTED_VIEWS; ++i) many.push_back({static_cast<double>(i), FULL_WINDOW});
    writeViewList("kept/kept.txt", many);
    KeptLibrary library;
    ASSERT_EQ(library.load(), "");
    ASSERT_TRUE(library.keep(A));
    EXPECT_EQ(readViewList("kept/kept.txt").size(), MAX_LISTED_VIEWS);
    const std::string full = readFile("kept/kept.txt");
    const std::string message = thrown([&] { library.keep(C); });
    EXPECT_EQ(message, "kept/kept.txt: holds 100000 views, the most a kept library holds; not kept: remove some first");
    EXPECT_EQ(readFile("kept/kept.txt"), full);
    EXPECT_FALSE(fs::exists("kept/" + viewText(C) + ".png"));
    KeptLibrary restarted;
    EXPECT_EQ(restarted.load(), "");
    EXPECT_EQ(restarted.views().size(), MAX_LISTED_VIEWS);
}

// Views another process appends to the list after the start stay through
// K and Delete: both change the list as it is on disk then.
TEST_F(KeptHostile, AnotherWritersViewsSurviveKeepAndDelete) {
    writeViewList("kept/kept.txt", {A});
    KeptLibrary library;
    ASSERT_EQ(library.load(), "");
    appendFromAnotherProcess(viewText(B), "kept/kept.txt");
    ASSERT_TRUE(library.keep(C));
    EXPECT_EQ(readViewList("kept/kept.txt"), (std::vector<SeedView>{A, B, C}));
    EXPECT_EQ(library.views(), (std::vector<SeedView>{A, B, C}));
    appendFromAnotherProcess(viewText(D), "kept/kept.txt");
    ASSERT_TRUE(library.remove(A));
    EXPECT_EQ(readViewList("kept/kept.txt"), (std::vector<SeedView>{B, C, D}));
    // A view the other writer kept already is not kept twice.
    appendFromAnotherProcess(viewText(A), "kept/kept.txt");
    EXPECT_FALSE(library.keep(A));
    EXPECT_EQ(readViewList("kept/kept.txt"), (std::vector<SeedView>{B, C, D, A}));
}

// K never replaces or removes a file it did not make: a file at the
// thumbnail's name stays as it was, whether the list could be written or
// not; a thumbnail K made itself is removed when the list cannot be written.
TEST_F(KeptHostile, ThumbnailNameTakenIsNeverReplacedNorRemoved) {
    const std::string thumbnail = "kept/" + viewText(C) + ".png";
    const struct {
        const char* what;
        bool taken;
        bool listReadOnly;
        std::string message;
    } cases[] = {
        {"name taken, list writable", true, false,
         thumbnail + ": already exists; not replaced; not kept: move that file away, then keep again"},
        {"name taken, list read-only", true, true,
         thumbnail + ": already exists; not replaced; not kept: move that file away, then keep again"},
        {"name free, list read-only", false, true, "kept/kept.txt: is not writable (read-only: permissions 0444)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeViewList("kept/kept.txt", {A});
        if (c.listReadOnly) fs::permissions("kept/kept.txt", fs::perms::owner_read | fs::perms::group_read |
                                                                  fs::perms::others_read);
        if (c.taken) writeFile(thumbnail, "the user's own file");
        KeptLibrary library;
        ASSERT_EQ(library.load(), "");
        EXPECT_EQ(thrown([&] { library.keep(C); }), c.message);
        if (c.taken)
            EXPECT_EQ(readFile(thumbnail), "the user's own file");
        else
            EXPECT_FALSE(fs::exists(thumbnail)) << "the thumbnail K made stayed";
        EXPECT_EQ(readViewList("kept/kept.txt"), std::vector<SeedView>{A});
        fs::permissions("kept/kept.txt", fs::perms::owner_all);
        fs::remove(thumbnail);
    }
}

// Named pipes where K writes: at the thumbnail's name K is refused at once,
// and the pipe stays; nothing waits for a reader.
TEST_F(KeptHostile, NamedPipeAtTheThumbnailsNameIsRefused) {
    const std::string thumbnail = "kept/" + viewText(C) + ".png";
    ASSERT_TRUE(test_support::makeFifo(thumbnail));
    test_support::HangGuard guard(thumbnail, 20);
    KeptLibrary library;
    ASSERT_EQ(library.load(), "");
    EXPECT_EQ(thrown([&] { library.keep(C); }),
              thumbnail + ": already exists; not replaced; not kept: move that file away, then keep again");
    EXPECT_FALSE(guard.stop()) << "waited on the named pipe";
    EXPECT_TRUE(fs::is_fifo(thumbnail));
    EXPECT_FALSE(fs::exists("kept/kept.txt"));
    // A pipe at the list's own name is refused when writing it too.
    EXPECT_EQ(thrown([&] { writeViewList(thumbnail, {C}); }),
              thumbnail + ": is not a regular file (a named pipe); not written");
    EXPECT_TRUE(fs::is_fifo(thumbnail));
}

// The command-line renderer's contact sheet of a list that is a named pipe:
// refused with the reason, nothing written, the pipe left; never waited on
// (the guard frees a stuck open after 20 seconds and fails the test).
TEST_F(KeptHostile, ContactSheetOfANamedPipeIsRefused) {
    ASSERT_TRUE(test_support::makeFifo("views.txt"));
    test_support::HangGuard guard("views.txt", 20);
    std::string command = "'";
    command.append(QUORVANE_RENDER_PATH).append("' --contact-sheet views.txt -o sheet.png 2>stderr.txt");
    const int status = std::system(command.c_str());
    EXPECT_FALSE(guard.stop()) << "waited on the named pipe";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    const std::string err = readFile("stderr.txt");
    EXPECT_NE(err.find("views.txt: is not a regular file (a named pipe)"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists("sheet.png"));
    EXPECT_TRUE(fs::is_fifo("views.txt"));
}
