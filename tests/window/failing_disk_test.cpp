// Failing disks, met through the window: folders and files that cannot be
// written, a disk that fills up in the middle of a write, files changed or
// removed behind the program's back. Each action reports the fault on
// standard error, keeps the window as it was and loses nothing: the state
// file keeps its content, with all eight keys, and the action works again
// once the fault is gone.
//
// Tests run as root in CI, where permission bits stop no write. Faults made
// with permissions are skipped there; each fault also has a variant that
// holds for root: a folder where a file should be, or a limit on the size of
// the files this process writes (RLIMIT_FSIZE, with SIGXFSZ ignored), which
// makes a write fail part-way with EFBIG just as a full disk does.
#include "live_window.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QMessageBox>

#include <deque>
#include <memory>

#include "finish_long_work.hpp"
#include "history_file.hpp"
#include "home.hpp"
#include "modal_script.hpp"
#include "poster_export.hpp"
#include "number_text.hpp"
#include "replace_file.hpp"
#include "subdivide.hpp"

using namespace live_window;
using namespace quorvane;
using image_util::ZoomWindow;

namespace {

bool isRoot() { return ::geteuid() == 0; }


// A fault: how to make it, how to take it away, and, for a full disk, the
// file size limit in force while the action runs.
struct Fault {
    std::string name;
    bool needsPermissions;  // made with permission bits: stops no write of root
    std::function<void()> make;
    std::function<void()> undo;
    rlim_t sizeLimit = 0;  // 0: none
    const char* reason = "";  // the system's reason the message gives
};

class FailingDisk : public LiveWindow {
protected:
    // Performs `act` under `fault` and checks that it failed with a message
    // naming `named`, and changed nothing but the files in `mayChange`;
    // then that it works once the fault is gone.
    void expectFailure(const Fault& fault, Act act, const std::vector<std::string>& named,
                       const std::vector<std::string>& mayChange) {
        SCOPED_TRACE(std::string(actionName(act)) + " with " + fault.name);
        const std::string content = state();
        const QString seedLabel = w->seedLabel->text();
        const QImage picture = shown();
        const std::size_t history = w->history.size();
        const std::size_t position = w->history.position();
        fault.make();
        const auto before = snapshot();
        std::string err;
        if (fault.sizeLimit) {
            err = stderrOf([&] {
                test_support::FileSizeLimit limit(fault.sizeLimit);
                perform(act);
            });
        } else {
            err = stderrOf([&] { perform(act); });
        }
        const auto after = snapshot();
        fault.undo();

        EXPECT_NE(err.find(std::string("Quorvane: ") + actionName(act) + " failed: "), std::string::npos) << err;
        for (const std::string& name : named) EXPECT_NE(err.find(name), std::string::npos) << err;
        EXPECT_TRUE(w->errorOverlay->isVisible());
        // A zoom button stores its cell as it is clicked; nothing else.
        if (act == Act::Zoom)
            EXPECT_EQ(withLine(state(), "zoom_choice", "4"), withLine(content, "zoom_choice", "4"));
        else
            EXPECT_EQ(state(), content);
        EXPECT_TRUE(holdsAllKeys(state()));
        std::vector<std::string> unchecked = mayChange;
        unchecked.push_back(STATE_FILE);  // compared whole above
        EXPECT_EQ(differences(before, after, unchecked), "") << "stray or changed files";
        EXPECT_EQ(shown(), picture);
        EXPECT_EQ(w->seedLabel->text(), seedLabel);
        EXPECT_EQ(w->history.size(), history);
        EXPECT_EQ(w->history.position(), position);

        // The fault gone, the same action works.
        const std::string again = stderrOf([&] { perform(act); });
        EXPECT_EQ(again.find("Quorvane:"), std::string::npos) << again;
        EXPECT_FALSE(w->errorOverlay->isVisible());
        EXPECT_TRUE(holdsAllKeys(state()));
    }

    void scratchFaults(const std::vector<Fault>& faults);
    void stateFaults(const Fault& fault, const char* reason);
    void outputFaults(const std::vector<Fault>& faults);
    void chooseOutputFolder();
    const std::string chosen = dir / "chosen";
    const std::string saved = chosen + "/0.0001.png";

    // Goes once into cell A1 so that Back has somewhere to go.
    void zoomOnce() {
        click(w->zoomButtons[0]);
        ASSERT_NE(w->history.previous(), nullptr);
    }
};

}  // namespace

// The faults that stop the scratch image from being written, and the
// actions that render it.
void FailingDisk::scratchFaults(const std::vector<Fault>& faults) {
    for (const Fault& fault : faults)
        for (Act act : {Act::Zoom, Act::Grid, Act::NewImage, Act::Back}) {
            if (act == Act::Back) zoomOnce();
            // The scratch image itself may be gone: a failed write leaves no
            // part of a picture behind.
            expectFailure(fault, act, {SCRATCH_IMAGE, fault.reason}, {SCRATCH_IMAGE, "temp_images"});
        }
}

TEST_F(FailingDisk, ScratchImageCannotBeWritten) {
    const std::string scratchName = SCRATCH_IMAGE;
    scratchFaults({
        {"temp_images a file, not a folder", false,
         [] {
             fs::remove_all("temp_images");
             test_support::writeFile("temp_images", "not a folder");
         },
         [] {
             fs::remove("temp_images");
             fs::create_directory("temp_images");
         },
         0, "Not a directory"},
        {"the scratch image a folder", false,
         [=] {
             fs::remove(scratchName);
             fs::create_directory(scratchName);
         },
         [=] { fs::remove(scratchName); }, 0, "Is a directory"},
        // No picture of 800 x 800 pixels, however plain, fits in 1 kB.
        {"a full disk", false, [] {}, [] {}, 1024, "File too large"},
    });
}

TEST_F(FailingDisk, ScratchFolderReadOnly) {
    if (isRoot()) GTEST_SKIP() << "permission bits stop no write of root; see ScratchImageCannotBeWritten";
    const std::string scratchName = SCRATCH_IMAGE;
    scratchFaults({{"temp_images read-only", true,
                    [=] {
                        fs::remove(scratchName);
                        fs::permissions("temp_images", fs::perms::owner_read | fs::perms::owner_exec);
                    },
                    [] { fs::permissions("temp_images", fs::perms::owner_all); }, 0, "Permission denied"}});
}

// The faults that stop the state file from being replaced, and the actions
// that write it.
void FailingDisk::stateFaults(const Fault& fault, const char* reason) {
    // A note line of 4 MB in the state file, and a limit of 2 MB for a full
    // disk: the scratch image (at most 1.9 MB) can still be written, the
    // state file cannot.
    test_support::writeFile(STATE_FILE, "note," + std::string(4 << 20, 'n') + "\n" + state());
    chosenFolder = QString::fromStdString(dir / "output_images");
    w->sizeBox->setCurrentIndex(1);
    for (Act act : {Act::SetSize, Act::SetFolder, Act::Zoom, Act::Grid, Act::NewImage, Act::Back}) {
        if (act == Act::Back) zoomOnce();
        expectFailure(fault, act, {"state.txt: ", reason}, {SCRATCH_IMAGE});
    }
}

TEST_F(FailingDisk, StateFileOnAFullDisk) {
    stateFaults({"a full disk", false, [] {}, [] {}, 2 << 20}, "cannot write (File too large)");
}

TEST_F(FailingDisk, StateFileReadOnly) {
    // Root could replace the file, but the program keeps to its permissions.
    if (isRoot()) GTEST_SKIP() << "access() grants root every write; see StateFileOnAFullDisk";
    stateFaults({"state.txt read-only", true, [] { fs::permissions(STATE_FILE, fs::perms::owner_read); },
                 [] { fs::permissions(STATE_FILE, fs::perms::owner_read | fs::perms::owner_write); }},
                "is not writable");
}

TEST_F(FailingDisk, StateFileReplacedByAFolder) {
    auto content = std::make_shared<std::string>();
    const Fault fault{"state.txt a folder", false,
                      [content] {
                          *content = test_support::readFile(STATE_FILE);
                          fs::remove(STATE_FILE);
                          fs::create_directory(STATE_FILE);
                      },
                      [content] {
                          fs::remove(STATE_FILE);
                          test_support::writeFile(STATE_FILE, *content);
                      }};
    for (Act act : {Act::SetSize, Act::Zoom, Act::Save, Act::NewImage})
        expectFailure(fault, act, {"state.txt: ", "Is a directory"}, {});
}

// Saves under each of `faults` of the chosen output folder, with and
// without thresholding.
void FailingDisk::outputFaults(const std::vector<Fault>& faults) {
    for (bool thresholded : {false, true}) {
        w->thresholdCheck->setChecked(thresholded);
        for (const Fault& fault : faults) {
            fs::remove(saved);
            expectFailure(fault, Act::Save, {saved, std::string("cannot write the picture (") + fault.reason + ")"}, {});
            EXPECT_TRUE(fs::is_regular_file(saved)) << "the repaired save";
            EXPECT_EQ(QImage(QString::fromStdString(saved)).size(), QSize(400, 400));
        }
    }
}

void FailingDisk::chooseOutputFolder() {
    fs::create_directory(chosen);
    chosenFolder = QString::fromStdString(chosen);
    click(w->folderButton);
    ASSERT_EQ(readState("output_path"), chosen);
    writeState("output_resolution", "400");  // a picture of some 100 kB
}

TEST_F(FailingDisk, OutputFolderGoneOrFull) {
    chooseOutputFolder();
    const std::string folder = chosen;
    outputFaults({
        {"the folder removed after choosing it", false, [=] { fs::remove_all(folder); },
         [=] { fs::create_directory(folder); }, 0, "No such file or directory"},
        {"a file where the folder was", false,
         [=] {
             fs::remove_all(folder);
             test_support::writeFile(folder, "");
         },
         [=] {
             fs::remove(folder);
             fs::create_directory(folder);
         },
         0, "Not a directory"},
        {"a full disk", false, [] {}, [] {}, 300, "File too large"},
    });
}

TEST_F(FailingDisk, OutputFolderReadOnly) {
    if (isRoot()) GTEST_SKIP() << "permission bits stop no write of root; see OutputFolderGoneOrFull";
    chooseOutputFolder();
    const std::string folder = chosen;
    outputFaults({{"the folder read-only", true,
                   [=] { fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec); },
                   [=] { fs::permissions(folder, fs::perms::owner_all); }, 0, "Permission denied"}});
}

TEST_F(FailingDisk, GarbageScratchImageIsRenderedOver) {
    // Whatever lies at the scratch image's place between two actions, the
    // next action renders over it and shows its own picture.
    const std::string png = test_support::readFile(START_SCREEN);
    const std::vector<std::pair<std::string, std::string>> contents = {
        {"garbage", "\x89PNG but not really" + std::string(9000, '\x07')},
        {"an empty file", ""},
        {"a cut-off picture", png.substr(0, png.size() / 2)},
    };
    for (const auto& [name, bytes] : contents)
        for (Act act : {Act::Zoom, Act::Grid, Act::NewImage}) {
            SCOPED_TRACE(name + " before " + actionName(act));
            test_support::writeFile(SCRATCH_IMAGE, bytes);
            const ZoomWindow window = getZoom();
            const std::string err = stderrOf([&] { perform(act); });
            EXPECT_EQ(err.find("Quorvane:"), std::string::npos) << err;
            EXPECT_FALSE(w->errorOverlay->isVisible());
            EXPECT_EQ(shown(), scratch());
            EXPECT_EQ(shown().size(), QSize(resolution, resolution));
            if (act == Act::Zoom) {
                EXPECT_EQ(getZoom(), image_util::make9Grid(window.first, window.second)[4]);
            }
            EXPECT_TRUE(holdsAllKeys(state()));
        }
}

TEST_F(FailingDisk, FailedSaveKeepsAnEarlierPicture) {
    // A disk that fills up while a save of seed 12.3456 is written, with and
    // without thresholding, must leave the earlier picture of that name.
    writeState("current_seed", "12.3456");
    writeState("output_resolution", "400");
    const std::string saved = "output_images/12.3456.png";
    click(w->saveButton);
    w->thresholdCheck->setChecked(true);
    click(w->saveButton);
    const std::string thresholded = test_support::readFile(saved);
    ASSERT_GT(thresholded.size(), 600u) << "the picture no longer suits this test";

    for (const bool thresholding : {false, true}) {
        SCOPED_TRACE(thresholding ? "thresholding" : "colour");
        w->thresholdCheck->setChecked(thresholding);
        const std::string earlier = test_support::readFile(saved);
        const auto before = snapshot();
        const std::string err = stderrOf([&] {
            test_support::FileSizeLimit limit(300);
            click(w->saveButton);
        });
        EXPECT_NE(err.find("Quorvane: Save Image failed: " + messagePath("output_images/12.3456.png") + ": "),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("cannot write the picture"), std::string::npos) << err;
        EXPECT_EQ(test_support::readFile(saved), earlier) << "the earlier picture was damaged";
        EXPECT_EQ(differences(before, snapshot()), "");
    }
    // Without a limit the same save works again.
    w->thresholdCheck->setChecked(true);
    click(w->saveButton);
    EXPECT_EQ(test_support::readFile(saved), thresholded);
    EXPECT_FALSE(w->errorOverlay->isVisible());
}

namespace {

// The three ways the window writes a picture or a movie of the current
// view into the output folder, each through the one replacement.
struct Output {
    const char* action;  // as run_action names it
    std::string name;    // the file, for the view B2 of seed 0.0001
    bool movie;
};
const Output OUTPUTS[] = {
    {"Save Image", "0.0001.png", false},
    {"Save supersampled", "0.0001-x4.png", false},
    {"Movie", viewFileStem({0.0001, image_util::ZoomWindow{{3, 3}, {6, 6}}}) + ".mp4", true}};

class WindowOutputs : public FailingDisk {
protected:
    void SetUp() override {
        FailingDisk::SetUp();
        w->root->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w->root.get()));
        // Zoomed in: a movie from the full window to itself is refused.
        click(w->zoomButtons[4]);
    }
    // Starts the write and waits for its long work to end. M asks before
    // it replaces a file: Yes.
    void write(const Output& out) {
        std::error_code ignored;
        const bool asked = out.movie && fs::exists(fs::symlink_status("output_images/" + out.name, ignored));
        std::deque<test_support::ModalScript::Step> answers;
        if (asked)
            answers.push_back([](QDialog* shown) {
                auto* box = qobject_cast<QMessageBox*>(shown);
                ASSERT_NE(box, nullptr) << shown->windowTitle().toStdString();
                QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
            });
        test_support::ModalScript script(std::move(answers));
        test_support::finishing(*w, [&] {
            if (std::string(out.action) == "Save Image")
                click(w->saveButton);
            else if (out.movie)
                QTest::keyClick(w->root.get(), Qt::Key_M);
            else
                QTest::keyClick(w->root.get(), Qt::Key_S, Qt::ShiftModifier);
        });
    }
    // Names in `folder` that start with a dot: temporary files left behind.
    static std::vector<std::string> hidden(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string()[0] == '.') names.push_back(entry.path().filename().string());
        return names;
    }
    // Whether `bytes` are what `out` writes: a PNG of the output size, or an
    // MP4 file.
    static bool looksRight(const Output& out, const std::string& bytes, int size) {
        if (out.movie) return bytes.size() > 1000 && bytes.compare(4, 4, "ftyp") == 0;
        const QImage picture = QImage::fromData(QByteArray(bytes.data(), static_cast<int>(bytes.size())), "PNG");
        return picture.size() == QSize(size, size);
    }
};

}  // namespace

TEST_F(WindowOutputs, ALinkedOutputIsWrittenThroughWithItsTargetsPermissions) {
    fs::create_directory("store");
    for (const Output& out : OUTPUTS) {
        SCOPED_TRACE(out.action);
        const std::string real = "store/" + out.name, link = "output_images/" + out.name;
        test_support::writeFile(real, "a placeholder");
        fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        fs::create_symlink("../" + real, link);
        const std::string err = stderrOf([&] { write(out); });
        EXPECT_EQ(err.find("Quorvane:"), std::string::npos) << err;
        EXPECT_FALSE(w->errorOverlay->isVisible());
        ASSERT_TRUE(fs::is_symlink(link)) << "the link was replaced by a file";
        EXPECT_EQ(fs::read_symlink(link), "../" + real);
        EXPECT_TRUE(looksRight(out, test_support::readFile(real), 10));
        EXPECT_EQ(fs::status(real).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_NE(w->infoOverlay->text().toStdString().find("replacing the earlier"), std::string::npos);
    }
    EXPECT_EQ(hidden("output_images"), std::vector<std::string>{});
    EXPECT_EQ(hidden("store"), std::vector<std::string>{});
}

TEST_F(WindowOutputs, AFullDiskKeepsTheEarlierFileByteForByte) {
    writeState("output_resolution", "200");
    // The zoom of SetUp is saved to the history file within a second; that
    // save must not fall between the snapshots below, so it is waited for
    // (the writes themselves leave the history as it is).
    const auto historySaved = [&] {
        return fs::is_regular_file(HISTORY_FILE) && test_support::readFile(HISTORY_FILE) == historyText(w->history);
    };
    ASSERT_TRUE(QTest::qWaitFor(historySaved, 10000)) << "the history was never saved";
    for (const Output& out : OUTPUTS) {
        SCOPED_TRACE(out.action);
        const std::string path = std::string("output_images/") + out.name;
        write(out);
        const std::string earlier = test_support::readFile(path);
        ASSERT_TRUE(looksRight(out, earlier, 200)) << "the first write failed";
        const auto before = snapshot();
        const std::string err = stderrOf([&] {
            test_support::FileSizeLimit limit(earlier.size() / 2);
            write(out);
        });
        EXPECT_NE(err.find(std::string("Quorvane: ") + out.action + " failed: " + messagePath(path) + ": "),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("File too large"), std::string::npos) << err;
        EXPECT_TRUE(w->errorOverlay->isVisible());
        EXPECT_EQ(test_support::readFile(path), earlier) << "the earlier file was damaged";
        EXPECT_EQ(differences(before, snapshot()), "") << "stray or changed files";
        EXPECT_TRUE(historySaved());
    }
}

TEST_F(WindowOutputs, AReadOnlyOutputIsRefusedWithItsReason) {
    // For root too: a file without a write bit is not replaced.
    for (const Output& out : OUTPUTS) {
        SCOPED_TRACE(out.action);
        const std::string path = std::string("output_images/") + out.name;
        test_support::writeFile(path, "keep me");
        fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        const std::string err = stderrOf([&] { write(out); });
        EXPECT_NE(err.find(std::string("Quorvane: ") + out.action + " failed: " + messagePath(path) +
                           ": is not writable (read-only: permissions 0444)"),
                  std::string::npos)
            << err;
        EXPECT_EQ(test_support::readFile(path), "keep me");
        EXPECT_EQ(fs::status(path).permissions(),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        EXPECT_EQ(hidden("output_images"), std::vector<std::string>{});
    }
}

TEST_F(WindowOutputs, LinksPlantedAtTemporaryNamesRedirectNothing) {
    // A link to someone else's file at the name earlier versions wrote to,
    // and at the names this process's next writes would try: every save
    // goes around them, and the file they point at keeps its content.
    test_support::writeFile("victim.txt", "precious");
    const std::string victim = (fs::current_path() / "victim.txt").string();
    for (const Output& out : OUTPUTS) {
        const std::string path = std::string("output_images/") + out.name;
        fs::create_symlink(victim, std::string("output_images/.saving-") + out.name);
        for (unsigned k = 0; k < 60; ++k)
            if (!fs::is_symlink(image_util::temporaryName(path, k)))
                fs::create_symlink(victim, image_util::temporaryName(path, k));
    }
    for (const Output& out : OUTPUTS) {
        SCOPED_TRACE(out.action);
        const std::string path = std::string("output_images/") + out.name;
        const std::string err = stderrOf([&] { write(out); });
        EXPECT_EQ(err.find("Quorvane:"), std::string::npos) << err;
        EXPECT_EQ(test_support::readFile("victim.txt"), "precious");
        ASSERT_FALSE(fs::is_symlink(path));
        EXPECT_TRUE(looksRight(out, test_support::readFile(path), 10));
    }
    for (const std::string& name : hidden("output_images"))
        EXPECT_TRUE(fs::is_symlink("output_images/" + name)) << name << " is not one of the planted links";
}
