// A real window on Qt's offscreen platform in a fresh working directory,
// for the tests of the export and movie dialogs.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "finish_long_work.hpp"
#include "number_text.hpp"
#include "state_file.hpp"
#include "test_support.hpp"
#include "window.hpp"

namespace test_support {

class ExportWindowTest : public ::testing::Test {
protected:
    TempDir dir;
    WorkingDir cwd{dir.path()};
    std::unique_ptr<quorvane::Window> w;

    void SetUp() override {
        namespace fs = std::filesystem;
        writeFile(quorvane::STATE_FILE,
                  "output_path,x\ncurrent_seed,1.0\noutput_resolution,10\nzoom_choice,0\n"
                  "zoomX1,0\nzoomX2,0\nzoomY1,9\nzoomY2,9\n");
        fs::create_directory("temp_images");
        fs::create_directory("output_images");
        fs::copy_file(fs::path(QUORVANE_SOURCE_DIR) / quorvane::START_SCREEN, quorvane::START_SCREEN);
        quorvane::start_up();
        w = quorvane::build_window();
        w->root->show();
        w->root->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w->root.get()));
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

}  // namespace test_support
