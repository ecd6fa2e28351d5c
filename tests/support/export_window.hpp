// A real window on Qt's offscreen platform in a fresh working directory:
// the folder and the start every window test shares, the pictures as the
// window shows them, and the fixture of the tests of the export, movie and
// loop dialogs with the user's ways of filling in a dialog.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "export_dialogs.hpp"
#include "finish_long_work.hpp"
#include "modal_script.hpp"
#include "number_text.hpp"
#include "state_file.hpp"
#include "test_support.hpp"
#include "window.hpp"

namespace test_support {

// Makes the working folder one the window starts in: the state file with
// `state`, the folders for scratch and saved pictures, and the start screen.
inline void prepareHome(const std::string& state) {
    namespace fs = std::filesystem;
    writeFile(quorvane::STATE_FILE, state);
    fs::create_directory("temp_images");
    fs::create_directory("output_images");
    fs::copy_file(fs::path(QUORVANE_SOURCE_DIR) / quorvane::START_SCREEN, quorvane::START_SCREEN);
}

// Starts the program's window in the working folder as main does, shown
// and active (a restart when `w` held a window).
inline void openWindow(std::unique_ptr<quorvane::Window>& w) {
    quorvane::start_up();
    w = quorvane::build_window();
    w->root->show();
    w->root->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w->root.get()));
}

inline QImage rgb(const QImage& image) { return image.convertToFormat(QImage::Format_RGB888); }

// `picture` with the grid lines the window draws over a square view.
inline QImage withGrid(QImage picture) {
    const int size = picture.width();
    for (int at : {size / 3, 2 * size / 3})
        for (int i = 0; i < size; ++i) {
            picture.setPixel(at, i, qRgb(255, 255, 255));
            picture.setPixel(i, at, qRgb(255, 255, 255));
        }
    return picture;
}

// A fresh working folder, the working directory while the test runs,
// with the window opened in it by start().
class WindowInFolder : public ::testing::Test {
protected:
    TempDir dir;
    WorkingDir cwd{dir.path()};
    std::unique_ptr<quorvane::Window> w;

    // Makes the folder with the state file `state` and opens the window.
    void start(const std::string& state) {
        prepareHome(state);
        openWindow(w);
    }
};

class ExportWindowTest : public WindowInFolder {
protected:
    void SetUp() override {
        start("output_path,x\ncurrent_seed,1.0\noutput_resolution,10\nzoom_choice,0\n"
              "zoomX1,0\nzoomX2,0\nzoomY1,9\nzoomY2,9\n");
    }

    void click(QWidget* control) { QTest::mouseClick(control, Qt::LeftButton); }
    // A key pressed in the window, once the window is active again (a
    // dialog that has just closed hands the activation back through the
    // event loop); the long work it starts (an export) is waited for.
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(w->root.get()));
        finishing(*w, [&] { QTest::keyClick(w->root.get(), static_cast<Qt::Key>(k), modifiers); });
    }
    double seed() const { return image_util::parseFiniteDouble(quorvane::readState("current_seed"), "seed"); }
    // What `f` wrote to standard error, without the offscreen platform's
    // note that it cannot size windows to their contents.
    std::string stderrOf(const std::function<void()>& f) {
        testing::internal::CaptureStderr();
        f();
        std::string err = testing::internal::GetCapturedStderr();
        const std::string note = "This plugin does not support propagateSizeHints()\n";
        for (std::size_t at; (at = err.find(note)) != std::string::npos;) err.erase(at, note.size());
        return err;
    }
    std::vector<std::string> outputFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator("output_images"))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string info() const { return w->infoOverlay->isVisible() ? w->infoOverlay->text().toStdString() : "<hidden>"; }
};

// Types `value` into a spin box as a user does: select all, type, Enter
// is left to the dialog.
inline void typeInto(QSpinBox* box, int value) {
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, QString::number(value));
    QTest::keyClick(box, Qt::Key_Tab);
}

inline void typeInto(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

// Picks the entry of a combo box whose text starts with `text`, by its
// popup's keyboard as a user does, and fails the test when there is none.
inline void pick(QComboBox* box, const QString& text) {
    const int index = box->findText(text, Qt::MatchStartsWith);
    ASSERT_GE(index, 0) << "no entry " << text.toStdString();
    box->setFocus();
    // Home then Down to the entry: each is a user's key press and emits
    // activated() as a click in the popup does.
    QTest::keyClick(box, Qt::Key_Home);
    for (int i = 0; i < index; ++i) QTest::keyClick(box, Qt::Key_Down);
    ASSERT_EQ(box->currentIndex(), index);
}

// `shown` as the dialog of type `D` (the dialog `name` says which in the
// failure), or null and a failure when another dialog showed.
template <class D>
D* dialogAs(QDialog* shown, const char* name) {
    auto* dialog = dynamic_cast<D*>(shown);
    EXPECT_NE(dialog, nullptr) << "not the " << name << ": " << shown->windowTitle().toStdString();
    return dialog;
}

// Answers the question about replacing a file with `button`, checking it
// names the file `name` and that No is its default.
inline ModalScript::Step answerReplace(QMessageBox::StandardButton button, const std::string& name) {
    return [button, name](QDialog* shown) {
        auto* box = qobject_cast<QMessageBox*>(shown);
        ASSERT_NE(box, nullptr) << shown->windowTitle().toStdString();
        EXPECT_EQ(box->windowTitle().toStdString(), quorvane::REPLACE_TITLE);
        EXPECT_NE(box->text().toStdString().find(name), std::string::npos) << box->text().toStdString();
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        QTest::mouseClick(box->button(button), Qt::LeftButton);
    };
}

// While it exists, Esc is pressed in the window as soon as its progress
// bar shows, once; pressed() tells whether it was.
class EscOnProgress {
public:
    explicit EscOnProgress(quorvane::Window& w) {
        QObject::connect(&poll_, &QTimer::timeout, [this, &w] {
            if (pressed_ || !w.progressBar->isVisible()) return;
            pressed_ = true;
            poll_.stop();
            QTest::keyClick(w.root.get(), Qt::Key_Escape);
        });
        poll_.start(20);
    }
    EscOnProgress(const EscOnProgress&) = delete;
    EscOnProgress& operator=(const EscOnProgress&) = delete;
    bool pressed() const { return pressed_; }

private:
    QTimer poll_;
    bool pressed_ = false;
};

}  // namespace test_support
