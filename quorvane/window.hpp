// The main window: its controls, their layout and wiring.
#pragma once

#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "geometry.hpp"
#include "history.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

namespace quorvane {

struct LibraryUi;

inline constexpr int resolution = 800;  // the displayed picture, square
inline constexpr double START_SEED = 0.0001;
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
    QLabel* errorOverlay = nullptr;  // errors, until the next action
    QLabel* infoOverlay = nullptr;   // information, for a few seconds
    QTimer* infoTimer = nullptr;     // hides infoOverlay
    QProgressBar* progressBar = nullptr;  // long work's progress
    QLineEdit* goToInput = nullptr;  // Ctrl+L: a view text to go to
    QLabel* helpPanel = nullptr;     // F1: every key and pointer action
    QPushButton* newImageButton = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* folderButton = nullptr;
    QPushButton* sizeButton = nullptr;
    QComboBox* sizeBox = nullptr;
    QCheckBox* gridCheck = nullptr;
    QCheckBox* thresholdCheck = nullptr;
    std::array<QPushButton*, 9> zoomButtons{};

    // Every view shown, across seeds, with the one on screen.
    ViewHistory history{image_util::SeedView{START_SEED, image_util::FULL_WINDOW}};

    // The candidate and kept sheets, the kept library, the history's saving
    // (library_ui.hpp).
    std::unique_ptr<LibraryUi> library;

    // Long work is running (see long_work.hpp); then cancelLongWork asks it
    // to stop.
    bool busy = false;
    std::function<void()> cancelLongWork;

    // Asks the user for a folder; an empty result means cancelled. Tests
    // replace it so that no dialog opens.
    std::function<QString()> chooseFolder;
    // Asks the user for a saved picture to open; empty means cancelled.
    std::function<QString()> chooseFile;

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

// The one place deciding which controls take input: none while long work
// runs.
void update_enabled(Window& w);

// Builds the window with every control in place and wired to its action.
// Throws std::runtime_error naming the start screen when it cannot be
// loaded.
std::unique_ptr<Window> build_window();

}  // namespace quorvane
