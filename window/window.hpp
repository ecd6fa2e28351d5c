// The main window: its controls, their layout and wiring.
#pragma once

#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <memory>
#include <vector>

#include "geometry.hpp"
#include "commands.hpp"
#include "home.hpp"
#include "explorer.hpp"
#include "history.hpp"

class QAction;
class QCheckBox;
class QImage;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

namespace quorvane {

struct LibraryUi;
class ColourCycling;
class LiveNavigation;
class LongWork;

// The band of controls below the picture: as tall at every size of the
// window; the picture takes the rest.
inline constexpr int CONTROLS_HEIGHT = 100;
// The window's size at start, where the screen has room for it.
inline constexpr QSize OPENING_SIZE{800, 900};
// The lowest the window goes: the controls and 200 pixels of picture.
inline constexpr int MINIMUM_HEIGHT = CONTROLS_HEIGHT + 200;

inline constexpr std::array<const char*, 8> RESOLUTION_OPTIONS{"10",  "50",   "100",  "400",
                                                               "800", "1080", "1920", "2560"};

// The widgets the actions read and change. The two check buttons hold the
// filter settings (grid_state, threshold_state) and the drop-down holds the
// output size to be confirmed; everything else lives in the state file.
struct Window {
    std::unique_ptr<QWidget> root;
    QWidget* pictureArea = nullptr;  // the picture and what lies over it
    QLabel* image = nullptr;
    QLabel* seedLabel = nullptr;
    QLabel* folderLabel = nullptr;
    QLabel* errorOverlay = nullptr;  // errors, until the next action
    QLabel* infoOverlay = nullptr;   // information, for a few seconds
    QTimer* infoTimer = nullptr;     // hides infoOverlay
    QTimer* errorTimer = nullptr;    // hides errorOverlay
    QString messageFolder;           // the folder of the file infoOverlay names; a click opens it
    QProgressBar* progressBar = nullptr;  // long work's progress
    QLabel* progressText = nullptr;       // what it is and how far, beside the bar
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
    // The controls below the picture, each with its place in a window of
    // OPENING_SIZE; a window of another size moves them together (lay_out).
    std::vector<std::pair<QWidget*, QPoint>> belowPicture;

    // One action per command of the command table (commands.hpp), holding
    // its keys; and the controls that start a command, which take input
    // when their command does.
    std::map<CommandId, QAction*> actions;
    std::vector<std::pair<CommandId, QWidget*>> controls;

    // What is shown and done, apart from the widgets: the history of every
    // view shown, across seeds, with the one on screen, and the state file.
    Explorer explorer;
    ViewHistory& history = explorer.history();

    // The candidate and kept sheets, the kept library, the history's saving
    // (library_ui.hpp).
    std::unique_ptr<LibraryUi> library;

    // The window's long work (see long_work.hpp), owned by root; busy is
    // true while it runs.
    LongWork* longWork = nullptr;
    bool busy = false;

    // Asks the user for a folder; an empty result means cancelled. Tests
    // replace it so that no dialog opens.
    std::function<QString()> chooseFolder;
    // Asks the user for a saved picture to open, starting in
    // openFolder(); empty means cancelled.
    std::function<QString()> chooseFile;
    // Asks the user for a palette file (.gpl, .map); empty means cancelled.
    std::function<QString()> choosePaletteFile;

    // The luminance of the picture on screen as drawn, when a palette is
    // chosen (Shown::luminance), and the palette turning on screen (Y).
    std::vector<std::uint8_t> shownLuminance;
    std::unique_ptr<ColourCycling> cycling;

    // Wheel, drag and key navigation, shown live (live_navigation.hpp).
    // Last, so that it goes before the widgets it draws on.
    std::unique_ptr<LiveNavigation> live;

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

// The one place deciding which commands and controls take input: each as
// its command's row says (commands.hpp); while long work runs only Esc.
void update_enabled(Window& w);

// Builds the window with every control in place and wired to its action.
// Throws std::runtime_error naming the start screen when it cannot be
// loaded.
std::unique_ptr<Window> build_window();

// Lays the window out for its size: the picture area takes the window's
// width and all of its height but the controls' band, and the controls keep
// their arrangement, centred below the picture. At OPENING_SIZE every
// control stands at its place in belowPicture.
void lay_out(Window& w);

// Lays a message strip along the bottom of the picture area, as wide as it.
void place_along_bottom(QLabel* strip);
// Lays long work's progress along the bottom of the picture area.
void place_progress(Window& w);

// The picture area's size in device pixels: the size of every frame of the
// view shown in the window (800 x 800 at OPENING_SIZE on a screen of one
// device pixel per pixel).
QSize picture_frame(const Window& w);

// Shows `picture`, a picture of the view on screen with its filters drawn,
// when it is picture_frame's size; a picture of another size (the
// explorer's 800 x 800 while the area is larger or smaller) is left to the
// frame LiveNavigation renders at the area's size.
void show_picture(Window& w, const QImage& picture);

// The cell (0 to 8, reading order) of the view under `at`, in device pixels
// of a frame of `frame`'s size that shows the view widened (widenedWindow);
// -1 beside the view, in the widened parts.
int view_cell_at(QPointF at, QSize frame);

// The size the window opens at on a screen whose available area is
// `available` with a window frame of `frameExtra` around it: OPENING_SIZE,
// less tall where the screen is lower, so that every control is on screen.
QSize opening_size(QSize available, QSize frameExtra = QSize(0, 0));

// Shows the window, sized and placed so that all of it is on its screen.
void show_window(Window& w);

// The help panel (F1) over an area of `area` pixels of `parent`: every key
// and pointer action, from the command table; hidden until shown.
QLabel* make_help_panel(QWidget* parent, QSize area);
// Centres the help panel on an area of `area` pixels.
void place_help_panel(QLabel* panel, QSize area);
// The help panel of what is on screen: the full-screen view's while it is
// shown, else the window's.
QLabel* help_panel_on_screen(const Window& w);
// Hides the help panel wherever it is shown.
void hide_help(Window& w);

// The folder Ctrl+O's dialog opens in: the output folder, where saved
// pictures are; empty (the dialog's own choice) when the state file holds
// none. Never fails.
QString openFolder(const Window& w);

// Ends the event loop once the picture has been painted the first time:
// how start-up is timed from outside (bench/startup_bench.py).
void quit_after_first_paint(Window& w);

}  // namespace quorvane
