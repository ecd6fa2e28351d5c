// The main window: its controls, their layout and wiring.
#pragma once

#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "geometry.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

namespace quorvane {

inline constexpr int resolution = 800;  // the displayed picture, square
inline constexpr const char* START_SCREEN = "temp_images/start_screen.png";
inline constexpr std::array<const char*, 8> RESOLUTION_OPTIONS{"10",  "50",   "100",  "400",
                                                               "800", "1080", "1920", "2560"};

// The widgets the actions read and change. The two check buttons hold the
// filter settings (grid_state, threshold_state) and the drop-down holds the
// output size to be confirmed; everything else lives in the state file.
struct Window {
    std::unique_ptr<QWidget> root;
    QLabel* image = nullptr;
    QLabel* seedLabel = nullptr;
    QLabel* folderLabel = nullptr;
    QLabel* errorOverlay = nullptr;
    QPushButton* newImageButton = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* folderButton = nullptr;
    QPushButton* sizeButton = nullptr;
    QComboBox* sizeBox = nullptr;
    QCheckBox* gridCheck = nullptr;
    QCheckBox* thresholdCheck = nullptr;
    std::array<QPushButton*, 9> zoomButtons{};

    // The windows shown before each zoom of the current seed, oldest first.
    std::vector<image_util::ZoomWindow> history;

    // Asks the user for a folder; an empty result means cancelled. Tests
    // replace it so that no dialog opens.
    std::function<QString()> chooseFolder;

    Window();
    ~Window();

    bool grid_state() const;
    bool threshold_state() const;
};

// Writes the start values into the state file (output folder, seed 0.0001,
// size 1080, the full window) and seeds the shared generator from entropy.
// Throws std::runtime_error when the state file cannot be read or written
// or lacks one of its eight keys; then nothing has been written.
void start_up();

// Builds the window with every control in place and wired to its action.
// Throws std::runtime_error naming the start screen when it cannot be
// loaded.
std::unique_ptr<Window> build_window();

}  // namespace quorvane
