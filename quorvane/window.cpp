/*
 * Sets up the state file and the allocator, then builds one fixed-size window and wires its
 * buttons, keys, mouse and drops to the actions. A key or picture click that has a matching button
 * goes through that button's click(), whose handler passes a name and the action to run_action;
 * the rest call run_action directly. Long work is guarded in two ways: update_enabled disables the
 * controls from the busy flag, while the shortcuts and the picture's filter ask busy() themselves.
 * The handlers hold a plain pointer to the Window, so it must outlive their use.
 */
#include "window.hpp"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <initializer_list>
#include <malloc.h>

#include <stdexcept>

#include "actions.hpp"
#include "long_work.hpp"
#include "movie_action.hpp"
#include "export_dialogs.hpp"
#include "own_keys.hpp"
#include "random.hpp"
#include "state_file.hpp"

namespace quorvane {

Window::Window() = default;
Window::~Window() = default;

bool Window::grid_state() const { return gridCheck->isChecked(); }
bool Window::threshold_state() const { return thresholdCheck->isChecked(); }

// Only reads the flag, so code that changes w.busy has to call this afterwards for the controls to
// follow. Every pointer listed must already be set, which is why build_window calls it last. A
// disabled button also ignores click(), so the shortcuts and picture clicks that go through a
// button stop with it.
void update_enabled(Window& w) {
    const bool free = !w.busy;
    for (QWidget* control : std::initializer_list<QWidget*>{w.newImageButton, w.saveButton, w.folderButton,
                                                            w.sizeButton, w.sizeBox, w.gridCheck, w.thresholdCheck,
                                                            w.goToInput})
        control->setEnabled(free);
    for (QPushButton* button : w.zoomButtons) button->setEnabled(free);
}

void start_up() {
    // Every picture on screen passes through buffers of a few MB (the
    // 8-bit picture, Qt's 32-bit copy of it). glibc would map each one
    // fresh and unmap it again, and a fresh page costs tens of
    // microseconds on a virtual machine; kept in the heap, they are reused.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    // 256 << 20 bytes is 256 MiB: free memory at the top of the heap goes back to the system only
    // above that amount.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // Every key must be there before anything is written: writeState does
    // not add a missing one, and the actions could not work without it.
    for (const char* key : {"output_path", "current_seed", "output_resolution", "zoom_choice", "zoomX1", "zoomX2",
                            "zoomY1", "zoomY2"})
        readState(key);
    // zoom_choice is checked above but not written, so it keeps the value it had. The full window
    // is both X values at 0 and both Y values at 9. The seed and window match the first view in
    // Window::history, and 1080 matches the entry preselected in the size list; change them
    // together.
    writeStates({{"output_path", "output_images"},
                 {"current_seed", "0.0001"},
                 {"output_resolution", "1080"},
                 {"zoomX1", "0"},
                 {"zoomX2", "0"},
                 {"zoomY1", "9"},
                 {"zoomY2", "9"}});
    removeStaleTempFiles();
    image_util::sharedGenerator();  // seeded from entropy on first use
}

namespace {

// Built on the first call rather than at program load, because a QFont needs the Qt application
// object to exist.
const QFont& arial10() {
    static const QFont font("Arial", 10);
    return font;
}

// %1 is the vertical padding in pixels, filled in by make_button: an extraSpace of 3 gives
// "padding: 3px 6px".
constexpr const char* BLACK_BUTTON = "QPushButton { background-color: black; color: white; border: 1px solid gray;"
                                     " padding: %1px 6px; } QPushButton:pressed { background-color: #333; }";

// Font and style sheet come before adjustSize because both change the size the button asks for.
// extraSpace has an effect only when black is true; a plain button ignores it.
QPushButton* make_button(QWidget* parent, const QString& text, int extraSpace, bool black) {
    auto* button = new QPushButton(text, parent);
    button->setFont(arial10());
    if (black) button->setStyleSheet(QString(BLACK_BUTTON).arg(extraSpace));
    button->setFocusPolicy(Qt::NoFocus);  // keys belong to the shortcuts
    button->adjustSize();
    return button;
}

QLabel* make_label(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setFont(arial10());
    label->setStyleSheet("QLabel { padding: 1px 0px; }");
    label->adjustSize();
    return label;
}

// The tick is set here, before build_window connects toggled, so the grid box can start out
// checked without running its action.
QCheckBox* make_check(QWidget* parent, const QString& text, bool checked, const QString& tip) {
    auto* check = new QCheckBox(text, parent);
    check->setFont(arial10());
    check->setChecked(checked);
    check->setFocusPolicy(Qt::NoFocus);
    check->setToolTip(tip);
    return check;
}

// Measures again before moving, since callers may have changed the text or style after the control
// was made. The position is relative to the control's parent.
void place(QWidget* control, int x, int y) {
    control->adjustSize();
    control->move(x, y);
}

// Hands the watched widget's events to `handle`, which returns true for
// those it has dealt with.
class EventFilter : public QObject {
public:
    // The parent owns the filter and deletes it, so installers need not keep the pointer. handle
    // must not be empty: calling an empty std::function throws.
    EventFilter(QObject* parent, std::function<bool(QEvent*)> handle) : QObject(parent), handle_(std::move(handle)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Returning true stops the event before the watched widget sees it. The base class is
        // asked only when handle returned false.
        return handle_(event) || QObject::eventFilter(watched, event);
    }

private:
    std::function<bool(QEvent*)> handle_;
};

// The one local file dragged in `data`, or empty text.
QString droppedFile(const QMimeData* data) {
    // Anything but exactly one URL is refused, so dropping two pictures at once gives empty text
    // instead of opening the first. A web link fails the local file test below.
    if (!data || !data->hasUrls() || data->urls().size() != 1) return {};
    const QUrl url = data->urls().front();
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

// Every key and pointer action, for the help panel.
constexpr const char* HELP_TEXT =
    "<b>Keys and pointer</b><table cellspacing=3>"
    "<tr><td>N</td><td>New Image: draw a new seed</td></tr>"
    "<tr><td>1 \u2026 9, click on the picture</td><td>zoom into that ninth (A1 \u2026 C3)</td></tr>"
    "<tr><td>Backspace, Alt+Left, right click</td><td>back to the previous view, across seeds</td></tr>"
    "<tr><td>Shift+Backspace, Alt+Right</td><td>forward again</td></tr>"
    "<tr><td>G</td><td>guide grid on or off</td></tr>"
    "<tr><td>T</td><td>thresholding on or off</td></tr>"
    "<tr><td>S</td><td>Save Image at the output size</td></tr>"
    "<tr><td>Shift+S</td><td>save smoothed, supersampled \u00d74, as SEED-x4.png</td></tr>"
    "<tr><td>Ctrl+Shift+S</td><td>export a picture of any size and shape, with print resolution</td></tr>"
    "<tr><td>M</td><td>export a zoom movie</td></tr>"
    "<tr><td>Shift+M</td><td>export a movie of any shape, length and start view</td></tr>"
    "<tr><td>Ctrl+L</td><td>go to a view: SEED or SEED@R1,C1,R2,C2</td></tr>"
    "<tr><td>Ctrl+C</td><td>copy the view's text</td></tr>"
    "<tr><td>Ctrl+V</td><td>go to the view on the clipboard</td></tr>"
    "<tr><td>Ctrl+O, drop a PNG</td><td>go to the view of a saved picture</td></tr>"
    "<tr><td>Esc</td><td>cancel long work; close this panel or the view input</td></tr>"
    "<tr><td>F1, ?</td><td>this help; again, Esc, any other key above or a click on it closes it</td></tr>"
    "</table>";

// The cell of the picture under a point of the image label.
int cellAt(QPointF point) {
    // Scales a coordinate to a third of the picture: the point (300, 650) gives column 300 * 3 /
    // 800 = 1 and row 650 * 3 / 800 = 2, so cell 3 * 2 + 1 = 7, the button C2. The clamp keeps a
    // point on the far edge in range, as 800 would otherwise give 3.
    const auto band = [](double v) { return std::clamp(static_cast<int>(v * 3 / resolution), 0, 2); };
    return 3 * band(point.y()) + band(point.x());
}

}  // namespace

// The Window is on the heap, so win stays valid when the unique_ptr is handed to the caller. The
// widgets, filters and shortcuts hang below root in Qt's parent tree and are deleted with it, and
// the connections that capture win end with their receiver.
std::unique_ptr<Window> build_window() {
    auto w = std::make_unique<Window>();
    Window* win = w.get();
    w->root = std::make_unique<QWidget>();
    QWidget* root = w->root.get();
    root->setWindowTitle("Quorvane");
    root->setFixedSize(800, 900);  // the picture and the controls need exactly this
    root->setFocusPolicy(Qt::StrongFocus);
    root->setAcceptDrops(true);

    // The path is relative, so it is looked up from the working directory. If loading fails, the
    // exception lets w free the partly built window.
    QPixmap startScreen;
    if (!startScreen.load(START_SCREEN))
        throw std::runtime_error(std::string(START_SCREEN) + ": missing or not a readable picture");

    auto* imageFrame = new QFrame(root);
    imageFrame->setGeometry(0, 0, 800, 800);
    w->image = new QLabel(imageFrame);
    w->image->setGeometry(0, 0, 800, 800);
    w->image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    w->image->setPixmap(startScreen);
    w->image->setCursor(Qt::CrossCursor);
    w->image->setToolTip("Click: zoom into that ninth (1-9)\nRight click: back (Backspace)");

    // Qt stacks later siblings on top, so the overlays, progress bar, view input and help panel
    // must be created after the image label in this frame, or the picture would cover them.
    w->errorOverlay = new QLabel(imageFrame);
    w->errorOverlay->setStyleSheet(
        "QLabel { background-color: rgba(150, 0, 0, 210); color: white; padding: 4px 8px; }");
    w->errorOverlay->setFont(arial10());
    w->errorOverlay->setWordWrap(true);
    w->errorOverlay->hide();

    w->infoOverlay = new QLabel(imageFrame);
    w->infoOverlay->setStyleSheet(
        "QLabel { background-color: rgba(30, 30, 30, 190); color: #e8e8e8; padding: 4px 8px; }");
    w->infoOverlay->setFont(arial10());
    w->infoOverlay->setWordWrap(true);
    w->infoOverlay->hide();
    w->infoTimer = new QTimer(root);
    // Starting the timer again while it runs begins the wait anew, so there is at most one pending
    // hide.
    w->infoTimer->setSingleShot(true);
    QObject::connect(w->infoTimer, &QTimer::timeout, w->infoOverlay, &QLabel::hide);

    w->progressBar = new QProgressBar(imageFrame);
    // Progress is counted in thousandths: a value of 250 shows as a quarter of the bar.
    w->progressBar->setRange(0, 1000);
    w->progressBar->setFixedWidth(resolution);
    w->progressBar->setAlignment(Qt::AlignCenter);
    w->progressBar->hide();

    w->goToInput = new QLineEdit(imageFrame);
    w->goToInput->setPlaceholderText("SEED or SEED@R1,C1,R2,C2, then Enter (Esc: never mind)");
    w->goToInput->setGeometry(0, 0, resolution, 28);
    w->goToInput->hide();

    w->helpPanel = new QLabel(imageFrame);
    w->helpPanel->setTextFormat(Qt::RichText);
    w->helpPanel->setText(HELP_TEXT);
    w->helpPanel->setStyleSheet("QLabel { background-color: rgba(20, 20, 20, 225); color: white; padding: 16px; }");
    w->helpPanel->setFont(arial10());
    w->helpPanel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    w->helpPanel->setGeometry(100, 120, 600, 460);
    w->helpPanel->hide();

    // The nine zoom buttons, centred below the picture.
    auto* buttonFrame = new QFrame(root);
    auto* grid = new QGridLayout(buttonFrame);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // For index 5 the row is 5 / 3 = 1, "B", and the column 5 % 3 + 1 = 3, so the button reads B3
    // and its tip names key 6. cellAt and the digit shortcuts use the same row-by-row order, so
    // the three have to stay in step.
    const char* rows = "ABC";
    for (int index = 0; index < 9; ++index) {
        const QString text = QString(rows[index / 3]) + QString::number(index % 3 + 1);
        QPushButton* button = make_button(buttonFrame, text, 1, true);
        button->setFixedSize(30, 26);
        button->setToolTip(QString("Zoom into %1 (%2)").arg(text).arg(index + 1));
        grid->addWidget(button, index / 3, index % 3);
        // index and text are captured by value because the loop's variables are gone when the
        // button is clicked. The characters from qPrintable last only until run_action returns.
        QObject::connect(button, &QPushButton::clicked, root,
                         [win, index, text] { run_action(*win, qPrintable("Zoom " + text), [&] { zoom(*win, index); }); });
        w->zoomButtons[static_cast<std::size_t>(index)] = button;
    }
    buttonFrame->adjustSize();
    // adjustSize has to come first, as the width is read here: three buttons of 30 make 90, so the
    // frame starts at (800 - 90) / 2 = 355. Its height of 3 * 26 = 78 ends at 878, inside the
    // window's 900.
    buttonFrame->move((800 - buttonFrame->width()) / 2, 800);

    w->newImageButton = make_button(root, "New Image", 3, true);
    w->newImageButton->setToolTip("Draw a new seed (N)");
    place(w->newImageButton, 274, 827);

    w->seedLabel = make_label(root, "Current Seed: 0.0001");
    w->seedLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label_view(*w, w->history.current());
    place(w->seedLabel, 218, 805);

    w->folderLabel = make_label(root, "No Image Save Folder Specified");
    place(w->folderLabel, 450, 805);

    w->saveButton = make_button(root, "Save Image", 3, true);
    w->saveButton->setToolTip("Save the view at the output size (S)");
    place(w->saveButton, 450, 827);

    w->folderButton = make_button(root, "Set Image Save Folder", 1, false);
    // Set after make_button has already measured the button; place measures it again with this
    // padding.
    w->folderButton->setStyleSheet("QPushButton { padding: 1px 6px; }");
    place(w->folderButton, 450, 858);

    w->sizeBox = new QComboBox(root);
    for (const char* option : RESOLUTION_OPTIONS) w->sizeBox->addItem(option);
    // Entry 5 of RESOLUTION_OPTIONS, counted from 0, is "1080", the size start_up writes.
    // Inserting an option before it shifts this index. Setting it in code does not emit activated,
    // so no focus moves.
    w->sizeBox->setCurrentIndex(5);
    keep_own_keys(w->sizeBox, root);
    place(w->sizeBox, 650, 827);

    w->sizeButton = make_button(root, "Set Output Resolution", 0, false);
    w->sizeButton->setToolTip("Use the size in the list for saving");
    place(w->sizeButton, 650, 858);

    w->gridCheck = make_check(root, "Activate / Deactivate Grid", true, "Guide grid over the picture (G)");
    place(w->gridCheck, 10, 804);

    w->thresholdCheck = make_check(root, "Image Thresholding", false, "Reduce the picture to eight flat colours (T)");
    place(w->thresholdCheck, 10, 828);

    // After a dialog the keyboard focus comes back to the window: without a
    // window manager nothing else would give it back.
    const auto refocus = [root] {
        root->activateWindow();
        root->setFocus();
    };
    w->chooseFolder = [root, refocus] {
        const QString folder = QFileDialog::getExistingDirectory(root);
        refocus();
        return folder;
    };
    w->chooseFile = [root, refocus] {
        const QString file =
            QFileDialog::getOpenFileName(root, "Open a saved picture", QString(), "PNG pictures (*.png)");
        refocus();
        return file;
    };

    // Wiring. The check buttons have already changed when their action runs.
    QObject::connect(w->newImageButton, &QPushButton::clicked, root,
                     [win] { run_action(*win, "New Image", [&] { new_image(*win); }); });
    QObject::connect(w->saveButton, &QPushButton::clicked, root,
                     [win] { run_action(*win, "Save Image", [&] { save_image(*win); }); });
    QObject::connect(w->folderButton, &QPushButton::clicked, root,
                     [win] { run_action(*win, "Set Image Save Folder", [&] { get_directory(*win); }); });
    QObject::connect(w->sizeButton, &QPushButton::clicked, root,
                     [win] { run_action(*win, "Set Output Resolution", [&] { set_resolution(*win); }); });
    // toggled reports each change of state, whether by mouse, by the G shortcut's click() or by a
    // setChecked in code, so code that flips the box also runs this action.
    QObject::connect(w->gridCheck, &QCheckBox::toggled, root,
                     [win] { run_action(*win, "Grid", [&] { zoom_image(*win, true); }); });
    QObject::connect(w->thresholdCheck, &QCheckBox::toggled, root,
                     [win] { run_action(*win, "Thresholding", [&] { zoom_image(*win, true); }); });

    const auto back = [win] { run_action(*win, "Back", [&] { go_back(*win); }); };
    const auto forward = [win] { run_action(*win, "Forward", [&] { go_forward(*win); }); };

    // Pointer: left click zooms into the ninth under it, right click goes
    // back. Ignored while long work runs, like every other action.
    w->image->installEventFilter(new EventFilter(root, [win, back](QEvent* event) {
        // Qt delivers the second press of a double click as a different event type, so a quick
        // double click zooms once, not twice.
        if (event->type() != QEvent::MouseButtonPress) return false;
        const auto* press = static_cast<QMouseEvent*>(event);
        if (busy(*win)) return true;
        // The position is relative to the label, which fills the picture area from its top left
        // corner, so cellAt can use it unchanged.
        if (press->button() == Qt::LeftButton)
            win->zoomButtons[static_cast<std::size_t>(cellAt(press->position()))]->click();
        else if (press->button() == Qt::RightButton)
            back();
        return true;
    }));
    // A click on the help panel closes it.
    w->helpPanel->installEventFilter(new EventFilter(root, [win](QEvent* event) {
        if (event->type() != QEvent::MouseButtonPress) return false;
        win->helpPanel->hide();
        return true;
    }));
    // A saved picture dropped on the window: go to its view.
    root->installEventFilter(new EventFilter(root, [win](QEvent* event) {
        // Qt sends the drop only if the drag was accepted first, so a drag that is refused here,
        // because of long work or a wrong kind of data, never becomes an open. The enter and move
        // events both derive from QDropEvent, which makes the cast below valid.
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto* drag = static_cast<QDropEvent*>(event);
            if (!busy(*win) && !droppedFile(drag->mimeData()).isEmpty()) drag->acceptProposedAction();
            return true;
        }
        if (event->type() != QEvent::Drop) return false;
        auto* drop = static_cast<QDropEvent*>(event);
        const QString file = droppedFile(drop->mimeData());
        if (file.isEmpty()) return true;
        drop->acceptProposedAction();
        // Encodes the name the way the file system expects, so a path with accented letters still
        // opens through functions that take bytes.
        const std::string path = QFile::encodeName(file).toStdString();
        run_action(*win, "Open", [&] { open_picture(*win, path); });
        return true;
    }));

    // The view input of Ctrl+L: Enter goes to the view; a refused text stays
    // for mending.
    QObject::connect(w->goToInput, &QLineEdit::returnPressed, root, [win] {
        const std::string text = win->goToInput->text().toStdString();
        // Becomes true only after go_to has returned; if it throws, the input stays open. The
        // lambda refers to this local and to text, so run_action has to call it before returning,
        // not later.
        bool done = false;
        run_action(*win, "Go to", [&] {
            go_to(*win, text);
            done = true;
        });
        if (!done) return;
        win->goToInput->hide();
        win->root->setFocus();
    });

    // Keys. While long work runs only Esc does anything.
    const auto shortcut = [root, win](QKeySequence key, std::function<void()> action) {
        QObject::connect(new QShortcut(key, root), &QShortcut::activated, root, [win, action = std::move(action)] {
            if (busy(*win)) return;
            win->helpPanel->hide();
            action();
        });
    };
    shortcut(Qt::Key_N, [win] { win->newImageButton->click(); });
    shortcut(Qt::Key_S, [win] { win->saveButton->click(); });
    shortcut(Qt::Key_M, [win] { run_action(*win, "Movie", [&] { export_movie(*win); }); });
    shortcut(QKeySequence(Qt::SHIFT | Qt::Key_M), [win] { run_action(*win, "Movie", [&] { export_clip(*win); }); });
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
             [win] { run_action(*win, "Export", [&] { export_poster(*win); }); });
    shortcut(QKeySequence(Qt::SHIFT | Qt::Key_S),
             [win] { run_action(*win, "Save supersampled", [&] { save_supersampled(*win); }); });
    shortcut(Qt::Key_G, [win] { win->gridCheck->click(); });
    shortcut(Qt::Key_T, [win] { win->thresholdCheck->click(); });
    for (QKeySequence key : {QKeySequence(Qt::Key_Backspace), QKeySequence(Qt::ALT | Qt::Key_Left)})
        shortcut(key, back);
    for (QKeySequence key : {QKeySequence(Qt::SHIFT | Qt::Key_Backspace), QKeySequence(Qt::ALT | Qt::Key_Right)})
        shortcut(key, forward);
    // The digit key codes are consecutive: Key_1 + 4 is Key_5, which clicks zoomButtons[4], the
    // button B2.
    for (int index = 0; index < 9; ++index)
        shortcut(Qt::Key_1 + index, [win, index] { win->zoomButtons[static_cast<std::size_t>(index)]->click(); });
    // The old text is cleared on each opening. While the input has the focus, the line edit claims
    // printable keys for itself, so the digits of a seed are typed instead of zooming.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_L), [win] {
        win->goToInput->clear();
        win->goToInput->show();
        win->goToInput->raise();
        win->goToInput->setFocus();
    });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_C), [win] { run_action(*win, "Copy", [&] { copy_view(*win); }); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_V), [win] { run_action(*win, "Paste", [&] { paste_view(*win); }); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_O), [win] { run_action(*win, "Open", [&] { open_file(*win); }); });
    for (QKeySequence key : {QKeySequence(Qt::Key_F1), QKeySequence(Qt::Key_Question)}) {
        // Not made with shortcut, which hides the panel before running the action: the toggle
        // would then find it hidden each time and F1 could never close it.
        QObject::connect(new QShortcut(key, root), &QShortcut::activated, root, [win] {
            if (busy(*win)) return;
            win->helpPanel->setVisible(!win->helpPanel->isVisible());
            win->helpPanel->raise();
        });
    }
    // Esc: cancels long work, else closes the help panel or the view input.
    QObject::connect(new QShortcut(Qt::Key_Escape, root), &QShortcut::activated, root, [win] {
        if (busy(*win)) {
            // The function may be empty while busy is set, and calling an empty std::function
            // throws.
            if (win->cancelLongWork) win->cancelLongWork();
            return;
        }
        win->helpPanel->hide();
        if (win->goToInput->isVisible()) {
            win->goToInput->hide();
            // Focus goes back to the window only when the input was open.
            win->root->setFocus();
        }
    });

    update_enabled(*w);
    root->setFocus();
    return w;
}

}  // namespace quorvane
