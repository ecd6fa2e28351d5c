#include "window.hpp"

#include <algorithm>

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QKeyEvent>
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
#include <QScreen>
#include <QPushButton>
#include <QAction>
#include <QKeySequence>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <initializer_list>
#include <malloc.h>

#include <stdexcept>

#include "actions.hpp"
#include "colour_cycling.hpp"
#include "commands.hpp"
#include "library_ui.hpp"
#include "live_navigation.hpp"
#include "long_work.hpp"
#include "messages.hpp"
#include "movie_action.hpp"
#include "export_dialogs.hpp"
#include "sheet_widget.hpp"
#include "random.hpp"
#include "replace_file.hpp"
#include "state_file.hpp"
#include "state_store.hpp"

namespace quorvane {

Window::Window() = default;
// Navigation goes first, while the widgets it draws on are still there
// (the picture's event filter, which the widgets' own closing still calls,
// then finds none); then the widgets: long work still running is cancelled
// and waited for while everything else is still there.
Window::~Window() {
    live.reset();
    root.reset();
}

bool Window::grid_state() const { return gridCheck->isChecked(); }
bool Window::threshold_state() const { return thresholdCheck->isChecked(); }

void update_enabled(Window& w) {
    for (const auto& [id, action] : w.actions) action->setEnabled(takesInput(command(id).enabled, w.busy));
    for (const auto& [id, control] : w.controls) control->setEnabled(takesInput(command(id).enabled, w.busy));
}

void start_up() {
    // Every picture on screen passes through buffers of a few MB (the
    // 8-bit picture, Qt's 32-bit copy of it). glibc would map each one
    // fresh and unmap it again, and a fresh page costs tens of
    // microseconds on a virtual machine; kept in the heap, they are reused.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    StateStore().storeStartValues();
    removeStaleTempFiles();
    image_util::removeLeftovers("output_images");  // the output folder at start
    image_util::sharedGenerator();  // seeded from entropy on first use
}

namespace {

const QFont& arial10() {
    static const QFont font("Arial", 10);
    return font;
}

// Black buttons draw their own border, so their keyboard focus is a border
// of another colour, of the same width.
constexpr const char* BLACK_BUTTON = "QPushButton { background-color: black; color: white; border: 1px solid gray;"
                                     " padding: %1px 6px; } QPushButton:pressed { background-color: #333; }"
                                     " QPushButton:focus { border: 1px solid #4da3ff; color: #bfe0ff; }";

QPushButton* make_button(QWidget* parent, const QString& text, int extraSpace, bool black) {
    auto* button = new QPushButton(text, parent);
    button->setFont(arial10());
    if (black) button->setStyleSheet(QString(BLACK_BUTTON).arg(extraSpace));
    // Reached with Tab, not taken by a click, so that a click leaves the
    // keys where they were.
    button->setFocusPolicy(Qt::TabFocus);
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

// The tooltip of `control` from its command's row.
void tip(QWidget* control, CommandId id) { control->setToolTip(QString::fromStdString(tooltipText(command(id)))); }

QCheckBox* make_check(QWidget* parent, const QString& text, bool checked, CommandId id) {
    auto* check = new QCheckBox(text, parent);
    check->setFont(arial10());
    check->setChecked(checked);
    check->setFocusPolicy(Qt::TabFocus);
    tip(check, id);
    return check;
}

void place(QWidget* control, int x, int y) {
    control->adjustSize();
    control->move(x, y);
}

// Hands the watched widget's events to `handle`, which returns true for
// those it has dealt with.
class EventFilter : public QObject {
public:
    EventFilter(QObject* parent, std::function<bool(QEvent*)> handle) : QObject(parent), handle_(std::move(handle)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        return handle_(event) || QObject::eventFilter(watched, event);
    }

private:
    std::function<bool(QEvent*)> handle_;
};

// The one local file dragged in `data`, or empty text.
QString droppedFile(const QMimeData* data) {
    if (!data || !data->hasUrls() || data->urls().size() != 1) return {};
    const QUrl url = data->urls().front();
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

}  // namespace

int view_cell_at(QPointF at, QSize frame) {
    // The view fills the shorter side and stands centred along the longer.
    const int side = std::min(frame.width(), frame.height());
    if (side < 1) return -1;
    const QPointF inView = at - QPointF((frame.width() - side) / 2, (frame.height() - side) / 2);
    if (inView.x() < 0 || inView.y() < 0 || inView.x() >= side || inView.y() >= side) return -1;
    const auto band = [side](double v) { return std::clamp(static_cast<int>(v * 3 / side), 0, 2); };
    return 3 * band(inView.y()) + band(inView.x());
}

QSize picture_frame(const Window& w) {
    const double ratio = w.image->devicePixelRatioF();
    return QSize(std::max(1, qRound(w.image->width() * ratio)), std::max(1, qRound(w.image->height() * ratio)));
}

void show_picture(Window& w, const QImage& picture) {
    if (picture.size() != picture_frame(w)) return;
    QPixmap pixmap = QPixmap::fromImage(picture);
    pixmap.setDevicePixelRatio(w.image->devicePixelRatioF());
    w.image->setPixmap(pixmap);
}

void place_along_bottom(QLabel* strip) {
    const QSize area = strip->parentWidget()->size();
    strip->setFixedWidth(area.width());
    strip->adjustSize();
    strip->move(0, area.height() - strip->height());
}

void place_progress(Window& w) {
    const QSize area = w.pictureArea->size();
    QProgressBar* bar = w.progressBar;
    const int y = area.height() - bar->height();
    w.progressText->setGeometry(0, y, area.width() - PROGRESS_BAR_WIDTH, bar->height());
    bar->move(area.width() - PROGRESS_BAR_WIDTH, y);
}

// The sheet stands centred across the top of the picture area.
void place_sheet(Window& w) {
    SheetWidget* sheet = w.library->sheet;
    sheet->move((w.pictureArea->width() - sheet->width()) / 2, 0);
}

void lay_out(Window& w) {
    const QSize size = w.root->size();
    const QSize area(size.width(), std::max(1, size.height() - CONTROLS_HEIGHT));
    w.pictureArea->setGeometry(0, 0, area.width(), area.height());
    w.image->setGeometry(0, 0, area.width(), area.height());
    const QPoint shift((size.width() - OPENING_SIZE.width()) / 2, size.height() - OPENING_SIZE.height());
    for (const auto& [control, at] : w.belowPicture) control->move(at + shift);
    w.goToInput->setGeometry(0, 0, area.width(), w.goToInput->height());
    place_help_panel(w.helpPanel, area);
    for (QLabel* strip : {w.errorOverlay, w.infoOverlay})
        if (strip->isVisible()) place_along_bottom(strip);
    if (w.progressBar->isVisible()) place_progress(w);
    if (w.live) w.live->placeMark();
    if (w.library) place_sheet(w);
}

QSize opening_size(QSize available, QSize frameExtra) {
    const QSize room = available - frameExtra;
    return QSize(OPENING_SIZE.width(), std::clamp(room.height(), MINIMUM_HEIGHT, OPENING_SIZE.height()));
}

void show_window(Window& w) {
    QWidget* root = w.root.get();
    const QRect available = root->screen()->availableGeometry();
    root->resize(opening_size(available.size()));
    root->show();
    // A window manager's frame is known once the window is shown: the
    // window then shrinks by as much as the frame needs, and moves onto the
    // screen where it stands off it.
    const QSize frameExtra = root->frameGeometry().size() - root->size();
    root->resize(opening_size(available.size(), frameExtra));
    const QRect frame = root->frameGeometry();
    if (!available.contains(frame)) {
        const auto onScreen = [](int at, int low, int room, int size) {
            return std::clamp(at, low, std::max(low, low + room - size));
        };
        root->move(onScreen(frame.left(), available.left(), available.width(), frame.width()),
                   onScreen(frame.top(), available.top(), available.height(), frame.height()));
    }
}

QLabel* make_help_panel(QWidget* parent, QSize area) {
    auto* panel = new QLabel(parent);
    panel->setTextFormat(Qt::RichText);
    panel->setText(QString::fromStdString(helpPanelHtml()));
    panel->setStyleSheet("QLabel { background-color: rgba(20, 20, 20, 225); color: white; padding: 16px; }");
    panel->setFont(arial10());
    panel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place_help_panel(panel, area);
    panel->hide();
    return panel;
}

void place_help_panel(QLabel* panel, QSize area) {
    // As large as its lines need, at least 600 x 660, centred on the area.
    const QSize size = panel->sizeHint().expandedTo(QSize(600, 660)).boundedTo(area - QSize(20, 20));
    panel->setGeometry((area.width() - size.width()) / 2, (area.height() - size.height()) / 2, size.width(),
                       size.height());
}

QLabel* help_panel_on_screen(const Window& w) {
    if (w.live && w.live->fullScreen()) return w.live->fullScreenView()->helpPanel();
    return w.helpPanel;
}

void hide_help(Window& w) {
    w.helpPanel->hide();
    if (w.live && w.live->fullScreen()) w.live->fullScreenView()->helpPanel()->hide();
}

namespace {

// The window itself: its size, focus and drops.
void build_root(Window& w) {
    w.root = std::make_unique<QWidget>();
    QWidget* root = w.root.get();
    root->setWindowTitle("Quorvane");
    // The controls need 800 pixels across; the picture takes what is left
    // of the height below them.
    root->setMinimumSize(OPENING_SIZE.width(), MINIMUM_HEIGHT);
    root->resize(OPENING_SIZE);
    root->setFocusPolicy(Qt::StrongFocus);
    root->setAcceptDrops(true);
}

// The message strips and the progress of long work, over the picture.
void build_messages(Window& w, QWidget* area) {
    const auto strip = [area](const char* style) {
        auto* label = new QLabel(area);
        label->setStyleSheet(style);
        label->setFont(arial10());
        label->setWordWrap(true);
        label->hide();
        return label;
    };
    w.errorOverlay = strip("QLabel { background-color: rgba(150, 0, 0, 210); color: white; padding: 4px 8px; }");
    w.infoOverlay = strip("QLabel { background-color: rgba(30, 30, 30, 190); color: #e8e8e8; padding: 4px 8px; }");
    setup_messages(w);

    w.progressBar = new QProgressBar(area);
    w.progressBar->setRange(0, 1000);
    w.progressBar->setFixedWidth(PROGRESS_BAR_WIDTH);
    w.progressBar->setTextVisible(false);
    w.progressBar->hide();
    w.progressText = new QLabel(area);
    w.progressText->setStyleSheet(
        "QLabel { background-color: rgba(30, 30, 30, 190); color: #e8e8e8; padding: 0px 8px; }");
    w.progressText->setFont(arial10());
    w.progressText->hide();
    w.longWork = new LongWork(w, w.root.get());
}

// The picture and what lies over it: messages, progress, the view input
// and the help panel. Throws when the start screen cannot be loaded.
void build_picture_area(Window& w) {
    QPixmap startScreen;
    if (!startScreen.load(START_SCREEN))
        throw std::runtime_error(std::string(START_SCREEN) + ": missing or not a readable picture");
    auto* area = new QFrame(w.root.get());
    area->setGeometry(0, 0, 800, 800);
    w.pictureArea = area;
    w.image = new QLabel(area);
    w.image->setGeometry(0, 0, 800, 800);
    w.image->setAlignment(Qt::AlignCenter);
    w.image->setPixmap(startScreen);
    w.image->setCursor(Qt::CrossCursor);
    w.image->setToolTip("Click: zoom into that ninth (1-9)\nRight click: back (Backspace)");
    build_messages(w, area);

    w.goToInput = new QLineEdit(area);
    w.goToInput->setPlaceholderText("SEED or SEED@R1,C1,R2,C2, then Enter (Esc: never mind)");
    w.goToInput->setGeometry(0, 0, resolution, 28);
    w.goToInput->setToolTip("A view to go to: SEED or SEED@R1,C1,R2,C2; Enter goes there, Esc closes");
    w.goToInput->hide();

    w.helpPanel = make_help_panel(area, QSize(resolution, resolution));
}

// The nine zoom buttons, centred below the picture.
void build_zoom_buttons(Window& w) {
    auto* buttonFrame = new QFrame(w.root.get());
    auto* grid = new QGridLayout(buttonFrame);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    const char* rows = "ABC";
    for (int index = 0; index < 9; ++index) {
        const QString text = QString(rows[index / 3]) + QString::number(index % 3 + 1);
        QPushButton* button = make_button(buttonFrame, text, 1, true);
        button->setFixedSize(30, 26);
        tip(button, zoomCommand(index));
        grid->addWidget(button, index / 3, index % 3);
        w.zoomButtons[static_cast<std::size_t>(index)] = button;
    }
    buttonFrame->adjustSize();
    buttonFrame->move((800 - buttonFrame->width()) / 2, 800);
}

// The buttons, labels, size list and check buttons below the picture.
void build_controls(Window& w) {
    QWidget* root = w.root.get();
    w.newImageButton = make_button(root, "New Image", 3, true);
    tip(w.newImageButton, CommandId::NewImage);
    place(w.newImageButton, 274, 827);

    w.seedLabel = make_label(root, "Current Seed: 0.0001");
    w.seedLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label_view(w, w.history.current());
    place(w.seedLabel, 218, 805);

    w.folderLabel = make_label(root, "No Image Save Folder Specified");
    place(w.folderLabel, 450, 805);

    w.saveButton = make_button(root, "Save Image", 3, true);
    tip(w.saveButton, CommandId::Save);
    place(w.saveButton, 450, 827);

    w.folderButton = make_button(root, "Set Image Save Folder", 1, false);
    w.folderButton->setStyleSheet("QPushButton { padding: 1px 6px; }");
    tip(w.folderButton, CommandId::SetFolder);
    place(w.folderButton, 450, 858);

    w.sizeBox = new QComboBox(root);
    for (const char* option : RESOLUTION_OPTIONS) w.sizeBox->addItem(option);
    w.sizeBox->setCurrentIndex(5);
    w.sizeBox->setFocusPolicy(Qt::TabFocus);
    w.sizeBox->setToolTip("Size of saved pictures, in pixels a side; Set Output Resolution confirms it");
    place(w.sizeBox, 650, 827);

    w.sizeButton = make_button(root, "Set Output Resolution", 0, false);
    tip(w.sizeButton, CommandId::SetSize);
    place(w.sizeButton, 650, 858);

    w.gridCheck = make_check(root, "Activate / Deactivate Grid", true, CommandId::Grid);
    place(w.gridCheck, 10, 804);

    w.thresholdCheck = make_check(root, "Image Thresholding", false, CommandId::Threshold);
    place(w.thresholdCheck, 10, 828);
}

// The controls below the picture and their places in a window of
// OPENING_SIZE, which lay_out moves them from.
void record_places(Window& w) {
    for (QWidget* control : w.root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (control != w.pictureArea) w.belowPicture.push_back({control, control->pos()});
}

// A new size of the window lays it out anew and asks for the view's frame
// at the picture area's new size; so does the end of long work that held
// it back.
void connect_resizing(Window& w) {
    Window* win = &w;
    QWidget* root = w.root.get();
    const auto refreshIfResized = [win] {
        if (win->image->pixmap().size() != picture_frame(*win)) win->live->frameResized();
    };
    root->installEventFilter(new EventFilter(root, [win, refreshIfResized](QEvent* event) {
        if (event->type() != QEvent::Resize) return false;
        lay_out(*win);
        refreshIfResized();
        return false;
    }));
    QObject::connect(w.longWork, &LongWork::ended, root, refreshIfResized);
}

// The folder and file dialogs. After one the keyboard focus comes back to
// the window: without a window manager nothing else would give it back.
void build_dialog_hooks(Window& w) {
    Window* win = &w;
    QWidget* root = w.root.get();
    const auto refocus = [root] {
        root->activateWindow();
        root->setFocus();
    };
    w.chooseFolder = [root, refocus] {
        const QString folder = QFileDialog::getExistingDirectory(root);
        refocus();
        return folder;
    };
    w.chooseFile = [win, root, refocus] {
        const QString file =
            QFileDialog::getOpenFileName(root, "Open a saved picture", openFolder(*win), "PNG pictures (*.png)");
        refocus();
        return file;
    };
    w.choosePaletteFile = [win, root, refocus] {
        const QString file = QFileDialog::getOpenFileName(root, "Choose a palette file", openFolder(*win),
                                                          "Palettes (*.gpl *.map *.GPL *.MAP)");
        refocus();
        return file;
    };
}

// Runs command `id`'s action by its name, as run_action does.
std::function<void()> acting(Window& w, CommandId id, void (*run)(Window&)) {
    Window* win = &w;
    return [win, id, run] { run_action(*win, command(id).name.c_str(), [&] { run(*win); }); };
}

// What the buttons and check buttons do when clicked. The check buttons
// have already changed when their action runs.
void connect_controls(Window& w) {
    Window* win = &w;
    QWidget* root = w.root.get();
    const auto connectClick = [root](QAbstractButton* button, std::function<void()> run) {
        QObject::connect(button, &QAbstractButton::clicked, root, [run = std::move(run)] { run(); });
    };
    connectClick(w.newImageButton, acting(w, CommandId::NewImage, new_image));
    connectClick(w.saveButton, acting(w, CommandId::Save, save_image));
    connectClick(w.folderButton, acting(w, CommandId::SetFolder, get_directory));
    connectClick(w.sizeButton, acting(w, CommandId::SetSize, set_resolution));
    QObject::connect(w.sizeBox, &QComboBox::currentTextChanged, root, [win] { mark_size_choice(*win); });
    const auto redraw = [](Window& on) { zoom_image(on, true); };
    QObject::connect(w.gridCheck, &QCheckBox::toggled, root, acting(w, CommandId::Grid, redraw));
    QObject::connect(w.thresholdCheck, &QCheckBox::toggled, root, acting(w, CommandId::Threshold, redraw));
    for (int index = 0; index < 9; ++index)
        connectClick(w.zoomButtons[static_cast<std::size_t>(index)], [win, index] {
            run_action(*win, command(zoomCommand(index)).name.c_str(), [&] { zoom(*win, index); });
        });
}

// Pointer: the wheel zooms at the pointer and a drag pans (live
// navigation); a left click without a drag zooms into the ninth under it, a
// right click goes back. Ignored while long work runs, like every other
// action. A click acts as its button is released: every click ends in one
// release, while a second click within the double-click interval may arrive
// as a double click instead of a press, so every quick click counts.
void connect_pointer(Window& w) {
    Window* win = &w;
    QWidget* root = w.root.get();
    w.live->click = [win](QPointF at) {
        if (!win->image->rect().contains(at.toPoint())) return;
        const int cell = view_cell_at(at * win->image->devicePixelRatioF(), picture_frame(*win));
        if (cell >= 0) win->zoomButtons[static_cast<std::size_t>(cell)]->click();
    };
    w.image->installEventFilter(new EventFilter(root, [win](QEvent* event) {
        if (win->live && win->live->pointerEvent(event, picture_frame(*win), win->image->devicePixelRatioF()))
            return true;
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseButtonRelease)
            return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (type != QEvent::MouseButtonRelease || busy(*win)) return true;
        if (!win->image->rect().contains(mouse->position().toPoint())) return true;  // dragged off the picture
        if (mouse->button() == Qt::RightButton) acting(*win, CommandId::Back, go_back)();
        return true;
    }));
    // A click on the help panel closes it.
    w.helpPanel->installEventFilter(new EventFilter(root, [win](QEvent* event) {
        if (event->type() != QEvent::MouseButtonPress) return false;
        win->helpPanel->hide();
        return true;
    }));
}

// A saved picture dropped on the window: go to its view.
void connect_drops(Window& w) {
    Window* win = &w;
    QWidget* root = w.root.get();
    root->installEventFilter(new EventFilter(root, [win](QEvent* event) {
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
        const std::string path = QFile::encodeName(file).toStdString();
        run_action(*win, command(CommandId::Open).name.c_str(), [&] { open_picture(*win, path); });
        return true;
    }));
}

// The view input of Ctrl+L: Enter goes to the view; a refused text stays
// for mending.
void connect_go_to_input(Window& w) {
    Window* win = &w;
    QObject::connect(w.goToInput, &QLineEdit::returnPressed, w.root.get(), [win] {
        const std::string text = win->goToInput->text().toStdString();
        const int limit = win->goToInput->maxLength();
        bool done = false;
        run_action(*win, command(CommandId::GoTo).name.c_str(), [&] {
            // A text cut at the input's limit is not what was typed or pasted.
            if (win->goToInput->text().size() >= limit)
                throw std::runtime_error("the view input holds at most " + std::to_string(limit) +
                                         " characters; the text was cut there, so it is not taken");
            go_to(*win, text);
            done = true;
        });
        if (!done) return;
        win->goToInput->hide();
        win->root->setFocus();
    });
}

// Keyboard use of the controls: Enter clicks a focused button or check
// button as Space does; digits typed into the size list choose a size there
// instead of zooming.
void connect_keyboard_use(Window& w) {
    QWidget* root = w.root.get();
    const auto enterClicks = [root](QAbstractButton* button) {
        button->installEventFilter(new EventFilter(root, [button](QEvent* event) {
            if (event->type() != QEvent::KeyPress) return false;
            const int k = static_cast<QKeyEvent*>(event)->key();
            if (k != Qt::Key_Return && k != Qt::Key_Enter) return false;
            button->click();
            return true;
        }));
    };
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             w.newImageButton, w.saveButton, w.folderButton, w.sizeButton, w.gridCheck, w.thresholdCheck})
        enterClicks(button);
    for (QPushButton* button : w.zoomButtons) enterClicks(button);
    w.sizeBox->installEventFilter(new EventFilter(root, [](QEvent* event) {
        if (event->type() != QEvent::ShortcutOverride) return false;
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        const bool digit = keyEvent->key() >= Qt::Key_0 && keyEvent->key() <= Qt::Key_9;
        if (digit && !(keyEvent->modifiers() & ~Qt::KeypadModifier)) keyEvent->accept();  // the list's, not a shortcut
        return false;
    }));
}

// Esc: cancels long work; else closes what is open over the picture (the
// help panel, the sheet, the view input); in full screen with nothing of
// that open, goes back to the window.
void cancel(Window& w) {
    if (busy(w)) {
        w.longWork->cancel();
        return;
    }
    const bool helpShown = help_panel_on_screen(w)->isVisible();
    hide_help(w);
    close_sheet(w);
    if (w.goToInput->isVisible()) {
        w.goToInput->hide();
        w.root->setFocus();
    }
    if (!helpShown && w.live->fullScreen()) w.live->leaveFullScreenLater();
}

void toggle_help(Window& w) {
    QLabel* panel = help_panel_on_screen(w);
    panel->setVisible(!panel->isVisible());
    panel->raise();
}

void show_go_to_input(Window& w) {
    w.goToInput->clear();
    w.goToInput->show();
    w.goToInput->raise();
    w.goToInput->setFocus();
}

void toggle_full_screen(Window& w) {
    if (w.live->fullScreen())
        w.live->leaveFullScreenLater();
    else
        w.live->toggleFullScreen();
}

}  // namespace

namespace {

// The handler table: what each command of the command table does.
CommandHandlers command_handlers(Window& w) {
    using C = CommandId;
    Window* win = &w;
    const auto click = [](QAbstractButton* button) { return [button] { button->click(); }; };
    const auto live = [win](void (*run)(LiveNavigation&)) { return [win, run] { run(*win->live); }; };
    const auto on = [win](void (*run)(Window&)) { return [win, run] { run(*win); }; };
    CommandHandlers handlers{
        {C::NewImage, click(w.newImageButton)},
        {C::Save, click(w.saveButton)},
        {C::SetFolder, click(w.folderButton)},
        {C::SetSize, click(w.sizeButton)},
        {C::Grid, click(w.gridCheck)},
        {C::Threshold, click(w.thresholdCheck)},
        {C::Back, acting(w, C::Back, go_back)},
        {C::Forward, acting(w, C::Forward, go_forward)},
        {C::SaveSupersampled, acting(w, C::SaveSupersampled, save_supersampled)},
        {C::Movie, acting(w, C::Movie, export_movie)},
        {C::ExportPicture, acting(w, C::ExportPicture, export_poster)},
        {C::ExportMovie, acting(w, C::ExportMovie, export_clip)},
        {C::ExportLoop, acting(w, C::ExportLoop, export_loop)},
        {C::Copy, acting(w, C::Copy, copy_view)},
        {C::CopyLink, acting(w, C::CopyLink, copy_link)},
        {C::Paste, acting(w, C::Paste, paste_view)},
        {C::Open, acting(w, C::Open, open_file)},
        {C::GoTo, on(show_go_to_input)},
        {C::Cancel, on(cancel)},
        {C::Help, on(toggle_help)},
        {C::Quit, on(quit_program)},
        {C::FullScreen, on(toggle_full_screen)},
        {C::ZoomIn, live([](LiveNavigation& l) { l.zoomKey(true); })},
        {C::ZoomOut, live([](LiveNavigation& l) { l.zoomKey(false); })},
        {C::PanLeft, live([](LiveNavigation& l) { l.panKey(-1, 0); })},
        {C::PanRight, live([](LiveNavigation& l) { l.panKey(1, 0); })},
        {C::PanUp, live([](LiveNavigation& l) { l.panKey(0, -1); })},
        {C::PanDown, live([](LiveNavigation& l) { l.panKey(0, 1); })},
        {C::Home, live([](LiveNavigation& l) { l.home(); })},
        // A: cell 11 while a sheet is open, else the smooth preview.
        {C::Smooth, [win] {
             if (!choose_with_key(*win, 10)) win->live->toggleSmooth();
         }},
        {C::NextPalette, acting(w, C::NextPalette, next_palette)},
        {C::PreviousPalette, acting(w, C::PreviousPalette, previous_palette)},
        // D: cell 14 while a sheet is open, else the colours as drawn.
        {C::ColoursAsDrawn, [win, asDrawn = acting(w, C::ColoursAsDrawn, colours_as_drawn)] {
             if (!choose_with_key(*win, 13)) asDrawn();
         }},
        {C::PaletteFile, acting(w, C::PaletteFile, choose_palette_file)},
        {C::CycleColours, [win] {
             run_action(*win, command(CommandId::CycleColours).name.c_str(), [win] { win->cycling->yKey(false); });
         }},
        {C::CycleColoursBack, [win] {
             run_action(*win, command(CommandId::CycleColoursBack).name.c_str(), [win] { win->cycling->yKey(true); });
         }},
    };
    // The digits zoom, or choose a cell of the sheet while it is open.
    for (int index = 0; index < 9; ++index)
        handlers[zoomCommand(index)] = [win, index, zoomInto = click(w.zoomButtons[static_cast<std::size_t>(index)])] {
            if (!choose_with_key(*win, index)) zoomInto();
        };
    add_library_handlers(w, handlers);
    for (const Command& c : commands())
        if (!handlers.count(c.id)) throw std::logic_error("command \"" + c.name + "\" has no handler");
    return handlers;
}

// The commands: one QAction each, with the keys of its row, on the window
// (and on the full-screen view while it is shown). While long work runs
// only those whose row says so take input.
void build_actions(Window& w) {
    Window* win = &w;
    QWidget* root = w.root.get();
    for (auto& [id, handler] : command_handlers(w)) {
        const Command& c = command(id);
        auto* action = new QAction(QString::fromStdString(c.name), root);
        QList<QKeySequence> keys;
        for (const std::string& k : c.keys) keys.append(QKeySequence(QString::fromStdString(k), QKeySequence::PortableText));
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        root->addAction(action);
        QObject::connect(action, &QAction::triggered, root, [win, id = id, run = std::move(handler)] {
            const Command& c = command(id);
            if (!takesInput(c.enabled, busy(*win))) return;
            // Any other command stops the colour cycling where it is.
            if (id != CommandId::CycleColours && id != CommandId::CycleColoursBack) win->cycling->stop();
            // Any other command closes the help panel.
            if (id != CommandId::Help && id != CommandId::Cancel) hide_help(*win);
            // Commands that are not the sheet's close it, so that what they
            // do is seen.
            if (!keeps_sheet_open(id)) close_sheet(*win);
            // What is shown in the window is done there.
            if (c.needsWindow && win->live->fullScreen()) return win->live->leaveFullScreenLater(run);
            run();
        });
        w.actions[id] = action;
    }
}

// The controls that start a command take input when their command does.
void register_controls(Window& w) {
    w.controls = {{CommandId::NewImage, w.newImageButton}, {CommandId::Save, w.saveButton},
                  {CommandId::SetFolder, w.folderButton},  {CommandId::SetSize, w.sizeButton},
                  {CommandId::SetSize, w.sizeBox},         {CommandId::Grid, w.gridCheck},
                  {CommandId::Threshold, w.thresholdCheck}, {CommandId::GoTo, w.goToInput}};
    for (int index = 0; index < 9; ++index)
        w.controls.push_back({zoomCommand(index), w.zoomButtons[static_cast<std::size_t>(index)]});
}

}  // namespace

std::unique_ptr<Window> build_window() {
    auto w = std::make_unique<Window>();
    build_root(*w);
    build_picture_area(*w);
    build_zoom_buttons(*w);
    build_controls(*w);
    record_places(*w);
    build_dialog_hooks(*w);
    connect_controls(*w);
    w->cycling = std::make_unique<ColourCycling>(*w);
    w->live = std::make_unique<LiveNavigation>(*w);
    connect_pointer(*w);
    connect_drops(*w);
    connect_go_to_input(*w);
    connect_keyboard_use(*w);
    build_actions(*w);
    register_controls(*w);
    setup_library(*w);
    connect_resizing(*w);
    lay_out(*w);
    update_enabled(*w);
    w->root->setFocus();
    return w;
}

QString openFolder(const Window& w) {
    try {
        return QFile::decodeName(w.explorer.store().outputFolder().c_str());
    } catch (const std::exception&) {
        return {};
    }
}

void quit_after_first_paint(Window& w) {
    w.image->installEventFilter(new EventFilter(w.root.get(), [](QEvent* event) {
        if (event->type() == QEvent::Paint) QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        return false;
    }));
}

}  // namespace quorvane
