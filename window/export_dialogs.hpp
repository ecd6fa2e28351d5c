// The export dialog (Ctrl+Shift+S: a poster of the current view at any
// size), the movie dialog (Shift+M: a clip of any shape and length) and
// the loop dialog (Shift+L: a seamless loop). What they offer and make is
// poster_export.hpp's and loop_export.hpp's; here are only the dialogs and
// the window's actions.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "loop_export.hpp"
#include "poster_export.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace quorvane {

struct Window;

// Width and height typed or picked from POSTER_PRESETS, dpi, supersample,
// thresholding and the file name inside the output folder.
class PosterDialog : public QDialog {
public:
    PosterDialog(QWidget* parent, const PosterRequest& defaults, const std::string& folder);

    // The request as the controls now say (the path is the folder joined
    // with the file name, or the file name itself when it is absolute).
    PosterRequest request() const;

    QComboBox* presets = nullptr;  // "Custom" first, then POSTER_PRESETS
    QSpinBox* width = nullptr;
    QSpinBox* height = nullptr;
    QSpinBox* dpi = nullptr;  // 0 shows "none"
    QSpinBox* supersample = nullptr;
    QCheckBox* thresholded = nullptr;
    QLineEdit* fileName = nullptr;
    QLabel* problem = nullptr;  // why the last Export was refused
    QPushButton* exportButton = nullptr;
    QPushButton* cancelButton = nullptr;

private:
    PosterRequest defaults_;
    std::string folder_;
};

// Shape, shorter side, length, frame rate, start view (the full window or
// an earlier view of this seed in the history), supersample, thresholding
// and the file name inside the output folder.
class MovieDialog : public QDialog {
public:
    // `starts` are the windows the movie may start from, the full window
    // first; each is listed by its view text.
    MovieDialog(QWidget* parent, const ClipRequest& defaults, const std::vector<image_util::ZoomWindow>& starts,
                const std::string& folder);

    ClipRequest request() const;

    QComboBox* shape = nullptr;  // CLIP_SHAPES
    QSpinBox* side = nullptr;    // the shorter side
    QSpinBox* seconds = nullptr;
    QComboBox* fps = nullptr;    // CLIP_FPS
    QComboBox* start = nullptr;  // the starts' view texts
    QSpinBox* supersample = nullptr;
    QCheckBox* thresholded = nullptr;
    QLineEdit* fileName = nullptr;
    QLabel* sizeNote = nullptr;  // the frame size and frame count the choice makes
    QLabel* problem = nullptr;
    QPushButton* exportButton = nullptr;
    QPushButton* cancelButton = nullptr;

private:
    void updateNote();
    ClipRequest defaults_;
    std::vector<image_util::ZoomWindow> starts_;
    std::string folder_;
};

// Kind, frame count, rate, size and file format of a seamless loop of the
// current view, and the file name inside the output folder; choosing a
// format gives the file name its extension.
class LoopDialog : public QDialog {
public:
    LoopDialog(QWidget* parent, const LoopRequest& defaults, const std::string& folder);

    LoopRequest request() const;

    QComboBox* kind = nullptr;    // breathe, cycle
    QSpinBox* frames = nullptr;
    QComboBox* fps = nullptr;     // LOOP_FPS
    QSpinBox* side = nullptr;     // square frames
    QComboBox* format = nullptr;  // LOOP_EXTENSIONS
    QLineEdit* fileName = nullptr;
    QLabel* note = nullptr;       // the loop's length in seconds
    QLabel* problem = nullptr;
    QPushButton* exportButton = nullptr;
    QPushButton* cancelButton = nullptr;

private:
    LoopRequest defaults_;
    std::string folder_;
};

// Ctrl+Shift+S: shows the export dialog for the current view; on Export,
// asks before replacing a file of that name (No returns to the dialog),
// then renders the poster as long work (progress shown, Esc cancels) and
// says where it went. Cancel changes nothing.
void export_poster(Window& w);

// Shift+M: the same for a clip, from the movie dialog.
void export_clip(Window& w);

// Shift+L: the same for a seamless loop, from the loop dialog.
void export_loop(Window& w);

// The question asked before a file is replaced; tests look for it.
inline constexpr const char* REPLACE_TITLE = "Replace the file?";

}  // namespace quorvane
