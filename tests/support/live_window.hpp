// A real window on Qt's offscreen platform in a fresh working folder, driven
// through its widgets, with what the tests of faults need around it: the
// user actions by name, standard error captured through a pipe, and
// snapshots of every file in the folder.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QCheckBox>
#include <QComboBox>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "actions.hpp"
#include "filters.hpp"
#include "finish_long_work.hpp"
#include "state_file.hpp"
#include "test_support.hpp"
#include "window.hpp"

namespace live_window {

namespace fs = std::filesystem;

// The eight keys in the order the start state lists them.
inline const std::vector<std::string> KEYS = {"output_path", "current_seed", "output_resolution", "zoom_choice",
                                              "zoomX1",      "zoomX2",       "zoomY1",            "zoomY2"};

// The state file of a fresh folder before start-up.
inline const std::string START_STATE =
    "output_path,output_images\ncurrent_seed,0.0001\noutput_resolution,1080\nzoom_choice,4\n"
    "zoomX1,0\nzoomX2,0\nzoomY1,9\nzoomY2,9\n";

// `content` with the value of every line of `key` set to `value`, or with
// those lines removed when `value` is empty (std::nullopt).
inline std::string withLine(const std::string& content, const std::string& key,
                            const std::optional<std::string>& value) {
    std::string out;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        end = end == std::string::npos ? content.size() : end + 1;
        const std::string line = content.substr(start, end - start);
        start = end;
        if (line.rfind(key + ",", 0) != 0) {
            out += line;
            continue;
        }
        if (value) out += key + "," + *value + "\n";
    }
    return out;
}

// The lines of a state file as the program reads them: line ends (LF, CR
// LF) and empty lines dropped.
inline std::vector<std::string> entries(const std::string& content) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(line);
        start = end + 1;
    }
    return out;
}

// Each of the eight keys has a line.
inline bool holdsAllKeys(const std::string& content) {
    const std::vector<std::string> lines = entries(content);
    for (const std::string& key : KEYS) {
        bool found = false;
        for (const std::string& line : lines) found = found || line.rfind(key + ",", 0) == 0;
        if (!found) return false;
    }
    return true;
}

// Runs `f` with standard error sent into a pipe that a thread drains, so
// that output of any length and file-size limits on the process do not
// matter, and returns what was written.
inline std::string stderrOf(const std::function<void()>& f) {
    std::cerr.flush();
    std::fflush(stderr);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const int saved = ::dup(2);
    ::dup2(fds[1], 2);
    ::close(fds[1]);
    std::string out;
    std::thread reader([&out, fd = fds[0]] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    });
    try {
        f();
    } catch (...) {
        std::cerr.flush();
        ::dup2(saved, 2);
        ::close(saved);
        reader.join();
        ::close(fds[0]);
        throw;
    }
    std::cerr.flush();
    std::fflush(stderr);
    ::dup2(saved, 2);  // closes the last write end: the reader sees the end
    ::close(saved);
    reader.join();
    ::close(fds[0]);
    return out;
}

// Every regular file under the working folder with its content, and every
// folder (content "<dir>").
inline std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(".")) {
        const std::string name = entry.path().lexically_relative(".").string();
        files[name] = entry.is_directory() ? "<dir>" : test_support::readFile(entry.path().string());
    }
    return files;
}

// Names of the files that differ between two snapshots.
inline std::string differences(const std::map<std::string, std::string>& a,
                               const std::map<std::string, std::string>& b,
                               const std::vector<std::string>& except = {}) {
    const auto skipped = [&](const std::string& name) {
        return std::find(except.begin(), except.end(), name) != except.end();
    };
    std::string out;
    for (const auto& [name, content] : a)
        if (!skipped(name) && (!b.count(name) || b.at(name) != content)) out += " changed or removed: " + name;
    for (const auto& [name, content] : b)
        if (!skipped(name) && !a.count(name)) out += " added: " + name.substr(0, 80);
    return out;
}

enum class Act { Zoom, Grid, Threshold, Save, Back, NewImage, SetSize, SetFolder };

// The name run_action reports for each action.
inline const char* actionName(Act act) {
    switch (act) {
        case Act::Zoom: return "Zoom B2";
        case Act::Grid: return "Grid";
        case Act::Threshold: return "Thresholding";
        case Act::Save: return "Save Image";
        case Act::Back: return "Back";
        case Act::NewImage: return "New Image";
        case Act::SetSize: return "Set Output Resolution";
        case Act::SetFolder: return "Set Image Save Folder";
    }
    return "?";
}

class LiveWindow : public ::testing::Test {
protected:
    test_support::TempDir dir;
    test_support::WorkingDir cwd{dir.path()};
    std::unique_ptr<quorvane::Window> w;
    // What the folder dialog answers when Set Image Save Folder is clicked.
    QString chosenFolder;

    void SetUp() override {
        test_support::writeFile(quorvane::STATE_FILE, START_STATE);
        fs::create_directory("temp_images");
        fs::create_directory("output_images");
        fs::copy_file(fs::path(QUORVANE_SOURCE_DIR) / quorvane::START_SCREEN, quorvane::START_SCREEN);
        quorvane::start_up();
        w = quorvane::build_window();
        w->chooseFolder = [this] { return chosenFolder; };
        w->root->show();
        // Saved pictures of 10 x 10 pixels keep the tests quick.
        w->sizeBox->setCurrentIndex(0);
        click(w->sizeButton);
        ASSERT_EQ(quorvane::readState("output_resolution"), "10");
    }

    void click(QWidget* control, Qt::MouseButton button = Qt::LeftButton) {
        test_support::finishing(*w, [&] { QTest::mouseClick(control, button); });
    }

    void perform(Act act) {
        switch (act) {
            case Act::Zoom: click(w->zoomButtons[4]); break;
            case Act::Grid: click(w->gridCheck); break;
            case Act::Threshold: click(w->thresholdCheck); break;
            case Act::Save: click(w->saveButton); break;
            case Act::Back: click(w->image, Qt::RightButton); break;
            case Act::NewImage: click(w->newImageButton); break;
            case Act::SetSize: click(w->sizeButton); break;
            case Act::SetFolder: click(w->folderButton); break;
        }
    }

    QImage shown() const { return w->image->pixmap().toImage().convertToFormat(QImage::Format_RGB888); }
    QImage scratch() const { return QImage(quorvane::SCRATCH_IMAGE).convertToFormat(QImage::Format_RGB888); }
    std::string state() const { return test_support::readFile(quorvane::STATE_FILE); }
};

}  // namespace live_window
