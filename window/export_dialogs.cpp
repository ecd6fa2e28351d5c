/*
 * Asks for the settings of a still picture, a movie or a loop, and starts the export as long work.
 * Each export function reads the output settings once, makes a default request from them and opens
 * its dialog, whose request() builds a new request from the controls over a copy of those
 * defaults. askAndWrite then has ask repeat the dialog until the request passes its check and any
 * replacement is agreed to, or the user cancels. Only an accepted request reaches long_work, which
 * gets copies because the dialog is gone by the time the work ends. A constructor calls finish
 * after adding its own rows, since finish lays out the completed form.
 */
#include "export_dialogs.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "long_work.hpp"
#include "number_text.hpp"
#include "explorer.hpp"
#include "home.hpp"
#include "messages.hpp"
#include "supersample.hpp"
#include "window.hpp"

namespace quorvane {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

std::string fileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The folder joined with a file name, or the name itself when absolute.
std::string joined(const std::string& folder, const QString& name) {
    // The name is turned into the file system's encoding before it is used as a path. An empty or
    // blank name gives an empty path, not the folder itself; with the folder /out, a.png gives
    // /out/a.png, while /tmp/a.png stays as it is.
    const std::string n = QFile::encodeName(name.trimmed()).toStdString();
    if (n.empty()) return "";
    if (std::filesystem::path(n).is_absolute()) return n;
    return folder + "/" + n;
}

// A path as messages show it: whole, the home as "~".
std::string shown(const std::string& path) { return messagePath(path); }

// The folder a file made at `path` went into.
std::string folderOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// The controls every dialog here has below its own: problem line, file
// name, Export and Cancel.
void finish(QDialog* dialog, QFormLayout* form, QLineEdit*& fileName, QLabel*& problem, QPushButton*& exportButton,
            QPushButton*& cancelButton, const std::string& defaultPath, const std::string& folder) {
    // The controls come back through the references, which are the dialog's own members, and
    // request() and ask read them there. The field shows the bare file name; the folder stands in
    // the tooltip and is put back by joined().
    fileName = new QLineEdit(text(fileNameOf(defaultPath)), dialog);
    fileName->setToolTip(text("In the output folder " + folder + ", unless the name is an absolute path"));
    form->addRow("File name", fileName);
    problem = new QLabel(dialog);
    problem->setWordWrap(true);
    problem->setStyleSheet("color: #b00020");
    // Hidden until ask has a reason to show, so the dialog first opens without an empty line.
    problem->hide();
    auto* buttons = new QDialogButtonBox(dialog);
    exportButton = buttons->addButton("Export", QDialogButtonBox::AcceptRole);
    cancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    exportButton->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(dialog);
    layout->addLayout(form);
    layout->addWidget(problem);
    layout->addWidget(buttons);
}

QSpinBox* spin(QWidget* parent, int low, int high, int value) {
    auto* box = new QSpinBox(parent);
    // The range goes first: a new spin box ends at 99 and clamps what it is given, so 1920 set
    // before the range would stay 99. A default outside low to high is likewise moved to the
    // nearer end.
    box->setRange(low, high);
    box->setValue(value);
    return box;
}

// Shows `dialog` until the user cancels (false) or accepts a request that
// `check` takes and that replaces no file unasked (true, in `out`). A
// refused request shows why and the dialog again; a file already there is
// replaced only after Yes to the question, else the dialog comes back.
template <class Dialog, class Request, class Check>
bool ask(Dialog& dialog, Request& out, Check check) {
    // The same dialog object is run again on each round, so what the user typed is still there
    // beside the reason for the refusal.
    for (;;) {
        if (dialog.exec() != QDialog::Accepted) return false;
        // Read anew on each round, with `replace` false again: a Yes given for one name cannot
        // carry over to another.
        Request request = dialog.request();
        try {
            // The check speaks by throwing, and a result it returns is dropped. Errors other than
            // std::runtime_error leave this loop and end the action.
            check(request);
        } catch (const std::runtime_error& e) {
            dialog.problem->setText(QString::fromUtf8(e.what()));
            dialog.problem->show();
            continue;
        }
        std::error_code ignored;
        // symlink_status looks at the name itself and does not follow a link, so a link whose
        // target is gone also counts as something there and is asked about.
        if (std::filesystem::exists(std::filesystem::symlink_status(request.path, ignored))) {
            QMessageBox question(QMessageBox::Question, REPLACE_TITLE,
                                 text(shown(request.path) + " already exists. Replace it?"),
                                 QMessageBox::Yes | QMessageBox::No, &dialog);
            // Enter pressed without reading keeps the existing file.
            question.setDefaultButton(QMessageBox::No);
            if (question.exec() != QMessageBox::Yes) {
                dialog.problem->setText("Not replaced: choose another file name, or Export again to be asked again");
                dialog.problem->show();
                continue;
            }
            // Set after a Yes and nowhere else. It travels with the request to the writer and to
            // the closing message, which then mentions the earlier file.
            request.replace = true;
        }
        out = request;
        return true;
    }
}

}  // namespace

// The size can be set by preset or by hand, and two handlers keep the list and the boxes in
// agreement. The list holds no part of the request: request() reads the width, height and dpi
// boxes, and a preset matters only through the values it puts there.
PosterDialog::PosterDialog(QWidget* parent, const PosterRequest& defaults, const std::string& folder)
    : QDialog(parent), defaults_(defaults), folder_(folder) {
    setWindowTitle("Export picture");
    auto* form = new QFormLayout;
    form->addRow("View", new QLabel(text(image_util::viewText(defaults.view)), this));
    presets = new QComboBox(this);
    presets->addItem("Custom");
    // Custom takes row 0, so the presets start at row 1 and the handlers below subtract one: row 3
    // is POSTER_PRESETS[2].
    for (const SizePreset& p : POSTER_PRESETS)
        presets->addItem(QString::fromUtf8(p.name) + QString(" (%1 \u00d7 %2)").arg(p.width).arg(p.height));
    form->addRow("Preset", presets);
    width = spin(this, 1, MAX_EXPORT_SIDE, defaults.width);
    height = spin(this, 1, MAX_EXPORT_SIDE, defaults.height);
    width->setSuffix(" px");
    height->setSuffix(" px");
    form->addRow("Width", width);
    form->addRow("Height", height);
    dpi = spin(this, 0, image_util::MAX_DPI, defaults.dpi);
    // Qt shows this text in place of the box's minimum, so "none" stands for 0 as long as the
    // range starts there.
    dpi->setSpecialValueText("none");
    dpi->setToolTip("Print resolution written into the file (dots per inch)");
    form->addRow("Print resolution (dpi)", dpi);
    supersample = spin(this, 1, image_util::MAX_SUPERSAMPLE, defaults.style.supersample);
    supersample->setToolTip("Each pixel the mean of an N \u00d7 N block: smoother, N\u00b2 times the work");
    form->addRow("Supersample", supersample);
    thresholded = new QCheckBox("Thresholded (eight colours)", this);
    thresholded->setChecked(defaults.style.thresholded);
    form->addRow("", thresholded);
    finish(this, form, fileName, problem, exportButton, cancelButton, defaults.path, folder);

    // A preset fills in its size (and its dpi, for paper); typing a size
    // that no longer matches makes the choice Custom again.
    connect(presets, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        // `activated` comes from the user's choice and not from setCurrentIndex, so the switch to
        // Custom made by `typed` does not come back here. Choosing Custom by hand leaves the sizes
        // as they are.
        if (index < 1) return;
        const SizePreset& p = POSTER_PRESETS[static_cast<std::size_t>(index - 1)];
        // Without the blockers, setting the width would run `typed` while the height is still the
        // old one. Going from 800 x 800 to a preset of 1200 x 600, it would see 1200 x 800, find
        // no match and put the list back to Custom.
        const QSignalBlocker blockWidth(width), blockHeight(height);
        width->setValue(p.width);
        height->setValue(p.height);
        // A preset without a dpi leaves the value already in the box.
        if (p.dpi > 0) dpi->setValue(p.dpi);
    });
    const auto typed = [this] {
        const int index = presets->currentIndex();
        if (index < 1) return;
        const SizePreset& p = POSTER_PRESETS[static_cast<std::size_t>(index - 1)];
        // Only the sides decide whether the preset still holds; another dpi keeps it chosen.
        if (p.width != width->value() || p.height != height->value()) presets->setCurrentIndex(0);
    };
    connect(width, qOverload<int>(&QSpinBox::valueChanged), this, typed);
    connect(height, qOverload<int>(&QSpinBox::valueChanged), this, typed);
}

PosterRequest PosterDialog::request() const {
    // Starting from the defaults carries over what has no control here, such as the view.
    PosterRequest r = defaults_;
    r.width = width->value();
    r.height = height->value();
    r.dpi = dpi->value();
    r.style = {thresholded->isChecked(), supersample->value()};
    r.path = joined(folder_, fileName->text());
    r.replace = false;
    return r;
}

// `defaults.view` is where the movie ends, and `starts` are the windows it may begin from. The
// list of start views is filled in the order of starts_, because request() uses the chosen row as
// an index into it.
MovieDialog::MovieDialog(QWidget* parent, const ClipRequest& defaults,
                         const std::vector<image_util::ZoomWindow>& starts, const std::string& folder)
    : QDialog(parent), defaults_(defaults), starts_(starts), folder_(folder) {
    setWindowTitle("Export movie");
    auto* form = new QFormLayout;
    form->addRow("Zoom into", new QLabel(text(image_util::viewText(defaults.view)), this));
    shape = new QComboBox(this);
    for (const ClipShape& s : CLIP_SHAPES) shape->addItem(s.name);
    // Found by name; when no name matches, the list stays on its first row, which Qt selects as
    // soon as it is added.
    for (std::size_t i = 0; i < CLIP_SHAPES.size(); ++i)
        if (std::string(CLIP_SHAPES[i].name) == defaults.shape.name) shape->setCurrentIndex(static_cast<int>(i));
    form->addRow("Shape", shape);
    side = spin(this, 1, MAX_EXPORT_SIDE, defaults.side);
    side->setSuffix(" px");
    side->setToolTip("Pixels along the frame's shorter side");
    form->addRow("Size (shorter side)", side);
    seconds = spin(this, 1, MAX_CLIP_SECONDS, defaults.seconds);
    seconds->setSuffix(" s");
    form->addRow("Length", seconds);
    fps = new QComboBox(this);
    for (int rate : CLIP_FPS) {
        fps->addItem(QString::number(rate));
        if (rate == defaults.fps) fps->setCurrentIndex(fps->count() - 1);
    }
    form->addRow("Frames a second", fps);
    start = new QComboBox(this);
    for (const image_util::ZoomWindow& window : starts)
        start->addItem(text(image_util::viewText({defaults.view.seed, window, defaults.view.genome})) +
                       (window == image_util::FULL_WINDOW ? "  (full window)" : ""));
    form->addRow("Start view", start);
    supersample = spin(this, 1, image_util::MAX_SUPERSAMPLE, defaults.style.supersample);
    form->addRow("Supersample", supersample);
    thresholded = new QCheckBox("Thresholded (eight colours)", this);
    thresholded->setChecked(defaults.style.thresholded);
    form->addRow("", thresholded);
    sizeNote = new QLabel(this);
    form->addRow("Makes", sizeNote);
    finish(this, form, fileName, problem, exportButton, cancelButton, defaults.path, folder);
    // Connected only after finish: updateNote calls request(), which also reads the file name
    // field that finish creates. The call at the end fills in the note for the defaults, which no
    // signal announces.
    const auto note = [this] { updateNote(); };
    connect(shape, qOverload<int>(&QComboBox::currentIndexChanged), this, note);
    connect(fps, qOverload<int>(&QComboBox::currentIndexChanged), this, note);
    connect(side, qOverload<int>(&QSpinBox::valueChanged), this, note);
    connect(seconds, qOverload<int>(&QSpinBox::valueChanged), this, note);
    updateNote();
}

void MovieDialog::updateNote() {
    const ClipRequest r = request();
    // A shape and side that clipSize refuses show its reason in place of the size, so the user
    // sees it before pressing Export. Otherwise 10 s at 30 frames a second reads as 300 frames.
    try {
        const image_util::PictureSize size = clipSize(r.shape, r.side);
        sizeNote->setText(QString("%1 \u00d7 %2, %3 frames").arg(size.width).arg(size.height).arg(r.seconds * r.fps));
    } catch (const std::runtime_error& e) {
        sizeNote->setText(QString::fromUtf8(e.what()));
    }
}

ClipRequest MovieDialog::request() const {
    ClipRequest r = defaults_;
    // An index of -1, a list with nothing chosen, falls back to the first shape.
    r.shape = CLIP_SHAPES[static_cast<std::size_t>(std::max(0, shape->currentIndex()))];
    r.side = side->value();
    r.seconds = seconds->value();
    r.fps = fps->currentText().toInt();
    // With no start views to choose from, the start in the defaults stands.
    if (start->currentIndex() >= 0) r.start = starts_[static_cast<std::size_t>(start->currentIndex())];
    r.style = {thresholded->isChecked(), supersample->value()};
    r.path = joined(folder_, fileName->text());
    r.replace = false;
    return r;
}

// There is no format field in the request: choosing a format rewrites the extension in the file
// name, and request() reads that name alone. The style has no controls here either and comes from
// the defaults, thresholding as the window shows it.
LoopDialog::LoopDialog(QWidget* parent, const LoopRequest& defaults, const std::string& folder)
    : QDialog(parent), defaults_(defaults), folder_(folder) {
    setWindowTitle("Export loop");
    auto* form = new QFormLayout;
    form->addRow("View", new QLabel(text(image_util::viewText(defaults.view)), this));
    kind = new QComboBox(this);
    // Each row carries its LoopKind as item data, which request() casts back. The line that
    // selects the default goes by row number instead, so Cycle has to stay second.
    for (const movie::LoopKind k : {movie::LoopKind::Breathe, movie::LoopKind::Cycle})
        kind->addItem(movie::loopKindName(k), static_cast<int>(k));
    kind->setCurrentIndex(defaults.kind == movie::LoopKind::Cycle ? 1 : 0);
    kind->setToolTip("breathe: the colours of the picture move and come back; cycle: its palette turns once");
    form->addRow("Kind", kind);
    frames = spin(this, movie::MIN_LOOP_FRAMES, movie::MAX_LOOP_FRAMES, defaults.frames);
    form->addRow("Frames", frames);
    fps = new QComboBox(this);
    for (int rate : LOOP_FPS) {
        fps->addItem(QString::number(rate));
        if (rate == defaults.fps) fps->setCurrentIndex(fps->count() - 1);
    }
    form->addRow("Frames a second", fps);
    side = spin(this, 1, MAX_EXPORT_SIDE, defaults.side);
    side->setSuffix(" px");
    side->setToolTip("Pixels along each side of the square frames");
    form->addRow("Size", side);
    format = new QComboBox(this);
    // The rows must follow the order of LOOP_EXTENSIONS, since the row number picks the extension
    // both here and in the handler below.
    format->addItems({"WebP (lossless)", "Animated PNG", "MP4 (H.264)"});
    const std::string extension = std::filesystem::path(defaults.path).extension().string();
    for (std::size_t i = 0; i < LOOP_EXTENSIONS.size(); ++i)
        if (extension == LOOP_EXTENSIONS[i]) format->setCurrentIndex(static_cast<int>(i));
    form->addRow("Format", format);
    note = new QLabel(this);
    form->addRow("Plays", note);
    finish(this, form, fileName, problem, exportButton, cancelButton, defaults.path, folder);
    const auto updateNote = [this] {
        // The lower bound of 1 keeps an empty or unreadable rate from dividing by zero. 100 frames
        // at 30 a second read as 3.333 s, four significant digits.
        const double seconds = double(frames->value()) / std::max(1, fps->currentText().toInt());
        note->setText(QString("%1 s, then again from the start").arg(seconds, 0, 'g', 4));
    };
    connect(frames, qOverload<int>(&QSpinBox::valueChanged), this, updateNote);
    connect(fps, qOverload<int>(&QComboBox::currentIndexChanged), this, updateNote);
    // A format gives the file name its extension.
    connect(format, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        if (index < 0) return;
        std::filesystem::path name(QFile::encodeName(fileName->text().trimmed()).toStdString());
        // Replaces what follows the last dot, or adds an extension where there is none: with .mp4,
        // a-loop.webp becomes a-loop.mp4. The rest of the name, a typed folder included, stays.
        name.replace_extension(LOOP_EXTENSIONS[static_cast<std::size_t>(index)]);
        fileName->setText(QFile::decodeName(QByteArray::fromStdString(name.string())));
    });
    updateNote();
}

LoopRequest LoopDialog::request() const {
    LoopRequest r = defaults_;
    r.kind = static_cast<movie::LoopKind>(kind->currentData().toInt());
    r.frames = frames->value();
    r.fps = fps->currentText().toInt();
    r.side = side->value();
    r.path = joined(folder_, fileName->text());
    r.replace = false;
    return r;
}

namespace {

// The dialog's first request for the view on screen at the output
// (`out`, read once from the state file): that view, thresholded as the
// window shows it, into the output folder under the view's name with
// `suffix`.
template <class Request>
Request defaultRequest(Window& w, const OutputRequest& out, const std::string& suffix) {
    // Works for each request type that has a view, a style and a path; the fields not set here
    // keep the type's own initial values until the caller or the dialog sets them.
    Request r;
    r.view = out.view;
    r.style.thresholded = w.threshold_state();
    r.path = out.folder + "/" + viewFileStem(r.view) + suffix;
    return r;
}

// Asks `dialog` for its request (ask, with `check`) and gives the window
// its keys, Esc among them, back. On Export, `write` makes the file as the
// long work `name`: the action returns as soon as it has started, and the
// work holds a copy of the request. Once the file is made, `said(request)`
// is told with its folder.
template <class Request, class Dialog, class Check>
void askAndWrite(Window& w, Dialog& dialog, Check check, const char* name,
                 void (*write)(const Request&, const image_util::Progress&),
                 const std::function<std::string(const Request&)>& said) {
    Request request;
    const bool accepted = ask(dialog, request, check);
    // Done before the answer is looked at, so that a cancelled dialog gives the keys back too.
    w.root->activateWindow();
    if (!accepted) return;
    // The sentence is put together now, from the request as accepted, but shown by the second
    // callback once the work has ended.
    const std::string done = said(request);
    // The closing callback keeps a plain pointer, so the window has to outlive the work. The
    // request, the text and the folder are captured by value, as these locals end when the action
    // returns.
    Window* win = &w;
    long_work(
        w, name, [request, write](const image_util::Progress& progress) { write(request, progress); },
        [win, done, folder = folderOf(request.path)] { show_saved(*win, done, folder); });
}

}  // namespace

void export_poster(Window& w) {
    const OutputRequest out = w.explorer.output(".png");
    PosterRequest defaults = defaultRequest<PosterRequest>(w, out, ".png");
    // The poster starts out square, at the confirmed output size; width and height can then be
    // changed apart from each other.
    defaults.width = defaults.height = out.view.size;
    PosterDialog dialog(w.root.get(), defaults, out.folder);
    // The message names only what was asked for: a dpi of 0 and a supersampling of 1 are left out.
    askAndWrite<PosterRequest>(w, dialog, checkPoster, "Export", writePoster, [](const PosterRequest& r) {
        return "Exported " + shown(r.path) + ", " + std::to_string(r.width) + " \u00d7 " + std::to_string(r.height) +
               (r.dpi > 0 ? ", " + std::to_string(r.dpi) + " dpi" : "") +
               (r.style.supersample > 1 ? ", supersampled \u00d7" + std::to_string(r.style.supersample) : "") +
               (r.replace ? ", replacing the earlier file" : "");
    });
}

void export_clip(Window& w) {
    const OutputRequest out = w.explorer.output(".mp4");
    ClipRequest defaults = defaultRequest<ClipRequest>(w, out, ".mp4");
    defaults.side = out.view.size;
    // The full window, then the earlier views of this tree (the same seed
    // and genome), oldest first, each once.
    MovieDialog dialog(w.root.get(), defaults, movieStarts(w.history, defaults.view), out.folder);
    // clipSpec is called here for the errors it throws; its result is dropped, and writeClip gets
    // the request itself.
    askAndWrite<ClipRequest>(
        w, dialog, [](const ClipRequest& r) { clipSpec(r); }, "Movie", writeClip, [](const ClipRequest& r) {
            // The request holds just the shorter side, so the message works out both sides from
            // the shape again.
            const image_util::PictureSize size = clipSize(r.shape, r.side);
            return "Saved the movie " + shown(r.path) + ", " + std::to_string(r.seconds) + " s at " +
                   std::to_string(r.fps) + " frames a second, " + std::to_string(size.width) + " \u00d7 " +
                   std::to_string(size.height) + (r.replace ? ", replacing the earlier file" : "");
        });
}

void export_loop(Window& w) {
    const OutputRequest out = w.explorer.output(".webp");
    LoopRequest defaults = defaultRequest<LoopRequest>(w, out, "-loop.webp");
    // The output size, up to a size a loop of a few seconds is made in
    // about as long.
    defaults.side = std::min(out.view.size, LOOP_DEFAULT_SIDE);
    LoopDialog dialog(w.root.get(), defaults, out.folder);
    // As for the movie, building the loop's spec serves as the check, so a refusal appears in the
    // dialog before any work starts.
    askAndWrite<LoopRequest>(
        w, dialog, [](const LoopRequest& r) { loopSpec(r); }, "Loop", writeLoopRequest, [](const LoopRequest& r) {
            return "Saved the loop " + shown(r.path) + ", " + std::to_string(r.frames) + " frames at " +
                   std::to_string(r.fps) + " a second, " + std::to_string(r.side) + " \u00d7 " +
                   std::to_string(r.side) + (r.replace ? ", replacing the earlier file" : "");
        });
}

}  // namespace quorvane
