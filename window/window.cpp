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
#include "commands.hpp"
#include "library_ui.hpp"
#include "live_navigation.hpp"
#include "long_work.hpp"
#include "movie_action.hpp"
#include "export_dialogs.hpp"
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

// The cell of the picture under a point of the image label.
int cellAt(QPointF point) {
    const auto band = [](double v) { return std::clamp(static_cast<int>(v * 3 / resolution), 0, 2); };
    return 3 * band(point.y()) + band(point.x());
}

}  // namespace

std::unique_ptr<Window> build_window() {
    auto w = std::make_unique<Window>();
    Window* win = w.get();
    w->root = std::make_unique<QWidget>();
    QWidget* root = w->root.get();
    root->setWindowTitle("Quorvane");
    root->setFixedSize(800, 900);  // the picture and the controls need exactly this
    root->setFocusPolicy(Qt::StrongFocus);
    root->setAcceptDrops(true);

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
    w->infoTimer->setSingleShot(true);
    QObject::connect(w->infoTimer, &QTimer::timeout, w->infoOverlay, &QLabel::hide);

    w->progressBar = new QProgressBar(imageFrame);
    w->progressBar->setRange(0, 1000);
    w->progressBar->setFixedWidth(PROGRESS_BAR_WIDTH);
    w->progressBar->setTextVisible(false);
    w->progressBar->hide();
    w->progressText = new QLabel(imageFrame);
    w->progressText->setStyleSheet("QLabel { background-color: rgba(30, 30, 30, 190); color: #e8e8e8; padding: 0px 8px; }");
    w->progressText->setFont(arial10());
    w->progressText->hide();
    w->longWork = new LongWork(*w, root);

    w->goToInput = new QLineEdit(imageFrame);
    w->goToInput->setPlaceholderText("SEED or SEED@R1,C1,R2,C2, then Enter (Esc: never mind)");
    w->goToInput->setGeometry(0, 0, resolution, 28);
    w->goToInput->hide();

    w->helpPanel = new QLabel(imageFrame);
    w->helpPanel->setTextFormat(Qt::RichText);
    w->helpPanel->setText(QString::fromStdString(helpPanelHtml()));
    w->helpPanel->setStyleSheet("QLabel { background-color: rgba(20, 20, 20, 225); color: white; padding: 16px; }");
    w->helpPanel->setFont(arial10());
    w->helpPanel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // As large as its lines need, at least 600 x 660, centred on the picture.
    const QSize helpSize = w->helpPanel->sizeHint().expandedTo(QSize(600, 660)).boundedTo(QSize(780, 780));
    w->helpPanel->setGeometry((resolution - helpSize.width()) / 2, (resolution - helpSize.height()) / 2,
                              helpSize.width(), helpSize.height());
    w->helpPanel->hide();

    // The nine zoom buttons, centred below the picture.
    auto* buttonFrame = new QFrame(root);
    auto* grid = new QGridLayout(buttonFrame);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    const char* rows = "ABC";
    for (int index = 0; index < 9; ++index) {
        const QString text = QString(rows[index / 3]) + QString::number(index % 3 + 1);
        QPushButton* button = make_button(buttonFrame, text, 1, true);
        button->setFixedSize(30, 26);
        button->setToolTip(QString::fromStdString(tooltipText(command(zoomCommand(index)))));
        grid->addWidget(button, index / 3, index % 3);
        QObject::connect(button, &QPushButton::clicked, root,
                         [win, index] {
                             run_action(*win, command(zoomCommand(index)).name.c_str(), [&] { zoom(*win, index); });
                         });
        w->zoomButtons[static_cast<std::size_t>(index)] = button;
    }
    buttonFrame->adjustSize();
    buttonFrame->move((800 - buttonFrame->width()) / 2, 800);

    w->newImageButton = make_button(root, "New Image", 3, true);
    tip(w->newImageButton, CommandId::NewImage);
    place(w->newImageButton, 274, 827);

    w->seedLabel = make_label(root, "Current Seed: 0.0001");
    w->seedLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label_view(*w, w->history.current());
    place(w->seedLabel, 218, 805);

    w->folderLabel = make_label(root, "No Image Save Folder Specified");
    place(w->folderLabel, 450, 805);

    w->saveButton = make_button(root, "Save Image", 3, true);
    tip(w->saveButton, CommandId::Save);
    place(w->saveButton, 450, 827);

    w->folderButton = make_button(root, "Set Image Save Folder", 1, false);
    w->folderButton->setStyleSheet("QPushButton { padding: 1px 6px; }");
    place(w->folderButton, 450, 858);

    w->sizeBox = new QComboBox(root);
    for (const char* option : RESOLUTION_OPTIONS) w->sizeBox->addItem(option);
    w->sizeBox->setCurrentIndex(5);
    w->sizeBox->setFocusPolicy(Qt::TabFocus);
    place(w->sizeBox, 650, 827);

    w->sizeButton = make_button(root, "Set Output Resolution", 0, false);
    tip(w->sizeButton, CommandId::SetSize);
    place(w->sizeButton, 650, 858);

    w->gridCheck = make_check(root, "Activate / Deactivate Grid", true, CommandId::Grid);
    place(w->gridCheck, 10, 804);

    w->thresholdCheck = make_check(root, "Image Thresholding", false, CommandId::Threshold);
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
    w->chooseFile = [win, root, refocus] {
        const QString file =
            QFileDialog::getOpenFileName(root, "Open a saved picture", openFolder(*win), "PNG pictures (*.png)");
        refocus();
        return file;
    };

    // Wiring. The check buttons have already changed when their action runs.
    const auto named = [](CommandId id) { return command(id).name.c_str(); };
    QObject::connect(w->newImageButton, &QPushButton::clicked, root,
                     [win, named] { run_action(*win, named(CommandId::NewImage), [&] { new_image(*win); }); });
    QObject::connect(w->saveButton, &QPushButton::clicked, root,
                     [win, named] { run_action(*win, named(CommandId::Save), [&] { save_image(*win); }); });
    QObject::connect(w->folderButton, &QPushButton::clicked, root,
                     [win, named] { run_action(*win, named(CommandId::SetFolder), [&] { get_directory(*win); }); });
    QObject::connect(w->sizeButton, &QPushButton::clicked, root,
                     [win, named] { run_action(*win, named(CommandId::SetSize), [&] { set_resolution(*win); }); });
    QObject::connect(w->gridCheck, &QCheckBox::toggled, root,
                     [win, named] { run_action(*win, named(CommandId::Grid), [&] { zoom_image(*win, true); }); });
    QObject::connect(w->thresholdCheck, &QCheckBox::toggled, root, [win, named] {
        run_action(*win, named(CommandId::Threshold), [&] { zoom_image(*win, true); });
    });

    const auto back = [win, named] { run_action(*win, named(CommandId::Back), [&] { go_back(*win); }); };
    const auto forward = [win, named] { run_action(*win, named(CommandId::Forward), [&] { go_forward(*win); }); };

    // Pointer: the wheel zooms at the pointer and a drag pans (live
    // navigation); a left click without a drag zooms into the ninth under
    // it, a right click goes back. Ignored while long work runs, like every
    // other action. A click acts as its button is released: every click
    // ends in one release, while a second click within the double-click
    // interval may arrive as a double click instead of a press, so every
    // quick click counts.
    w->live = std::make_unique<LiveNavigation>(*w);
    w->live->click = [win](QPointF at) {
        if (win->image->rect().contains(at.toPoint()))
            win->zoomButtons[static_cast<std::size_t>(cellAt(at))]->click();
    };
    w->image->installEventFilter(new EventFilter(root, [win, back](QEvent* event) {
        if (win->live && win->live->pointerEvent(event, QSize(resolution, resolution), 1.0)) return true;
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseButtonRelease)
            return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (type != QEvent::MouseButtonRelease || busy(*win)) return true;
        if (!win->image->rect().contains(mouse->position().toPoint())) return true;  // dragged off the picture
        if (mouse->button() == Qt::RightButton) back();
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

    // The view input of Ctrl+L: Enter goes to the view; a refused text stays
    // for mending.
    QObject::connect(w->goToInput, &QLineEdit::returnPressed, root, [win] {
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

    // Keyboard use of the controls: Enter clicks a focused button or check
    // button as Space does; digits typed into the size list choose a size
    // there instead of zooming.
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
             w->newImageButton, w->saveButton, w->folderButton, w->sizeButton, w->gridCheck, w->thresholdCheck})
        enterClicks(button);
    for (QPushButton* button : w->zoomButtons) enterClicks(button);
    w->sizeBox->installEventFilter(new EventFilter(root, [](QEvent* event) {
        if (event->type() != QEvent::ShortcutOverride) return false;
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        const bool digit = keyEvent->key() >= Qt::Key_0 && keyEvent->key() <= Qt::Key_9;
        if (digit && !(keyEvent->modifiers() & ~Qt::KeypadModifier)) keyEvent->accept();  // the list's, not a shortcut
        return false;
    }));

    // The commands: one QAction each, with the keys of its row. While long
    // work runs only those whose row says so take input.
    const auto handler = [win, named, back, forward](CommandId id) -> std::function<void()> {
        const auto click = [](QAbstractButton* button) { return [button] { button->click(); }; };
        switch (id) {
        case CommandId::NewImage: return click(win->newImageButton);
        case CommandId::Back: return back;
        case CommandId::Forward: return forward;
        case CommandId::Grid: return click(win->gridCheck);
        case CommandId::Threshold: return click(win->thresholdCheck);
        case CommandId::Save: return click(win->saveButton);
        case CommandId::SaveSupersampled:
            return [win, named] { run_action(*win, named(CommandId::SaveSupersampled), [&] { save_supersampled(*win); }); };
        case CommandId::Movie: return [win, named] { run_action(*win, named(CommandId::Movie), [&] { export_movie(*win); }); };
        case CommandId::ExportPicture:
            return [win, named] { run_action(*win, named(CommandId::ExportPicture), [&] { export_poster(*win); }); };
        case CommandId::ExportMovie:
            return [win, named] { run_action(*win, named(CommandId::ExportMovie), [&] { export_clip(*win); }); };
        case CommandId::SetFolder: return click(win->folderButton);
        case CommandId::SetSize: return click(win->sizeButton);
        case CommandId::GoTo:
            return [win] {
                win->goToInput->clear();
                win->goToInput->show();
                win->goToInput->raise();
                win->goToInput->setFocus();
            };
        case CommandId::Copy: return [win, named] { run_action(*win, named(CommandId::Copy), [&] { copy_view(*win); }); };
        case CommandId::Paste: return [win, named] { run_action(*win, named(CommandId::Paste), [&] { paste_view(*win); }); };
        case CommandId::Open: return [win, named] { run_action(*win, named(CommandId::Open), [&] { open_file(*win); }); };
        case CommandId::Cancel:
            // Cancels long work, else closes the help panel or the view input.
            return [win] {
                if (busy(*win)) {
                    win->longWork->cancel();
                    return;
                }
                win->helpPanel->hide();
                close_sheet(*win);
                if (win->goToInput->isVisible()) {
                    win->goToInput->hide();
                    win->root->setFocus();
                }
            };
        case CommandId::ZoomIn: return [win] { win->live->zoomKey(true); };
        case CommandId::ZoomOut: return [win] { win->live->zoomKey(false); };
        case CommandId::PanLeft: return [win] { win->live->panKey(-1, 0); };
        case CommandId::PanRight: return [win] { win->live->panKey(1, 0); };
        case CommandId::PanUp: return [win] { win->live->panKey(0, -1); };
        case CommandId::PanDown: return [win] { win->live->panKey(0, 1); };
        case CommandId::Home: return [win] { win->live->home(); };
        case CommandId::Smooth:  // A: cell 11 while a sheet is open
            return [win] {
                if (!choose_with_key(*win, 10)) win->live->toggleSmooth();
            };
        case CommandId::FullScreen: return [win] { win->live->toggleFullScreen(); };
        case CommandId::Help:
            return [win] {
                win->helpPanel->setVisible(!win->helpPanel->isVisible());
                win->helpPanel->raise();
            };
        default: break;
        }
        // The digits zoom, or choose a cell of the sheet while it is open.
        for (int index = 0; index < 9; ++index)
            if (id == zoomCommand(index))
                return [win, index, zoom = click(win->zoomButtons[static_cast<std::size_t>(index)])] {
                    if (!choose_with_key(*win, index)) zoom();
                };
        if (std::function<void()> run = library_command(*win, id)) return run;
        throw std::logic_error("command \"" + command(id).name + "\" has no handler");
    };
    for (const Command& c : commands()) {
        auto* action = new QAction(QString::fromStdString(c.name), root);
        QList<QKeySequence> keys;
        for (const std::string& k : c.keys) keys.append(QKeySequence(QString::fromStdString(k), QKeySequence::PortableText));
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        root->addAction(action);
        const CommandId id = c.id;
        const Enabled rule = c.enabled;
        QObject::connect(action, &QAction::triggered, root, [win, id, rule, run = handler(id)] {
            if (!takesInput(rule, busy(*win))) return;
            // Any other command closes the help panel.
            if (id != CommandId::Help && id != CommandId::Cancel) win->helpPanel->hide();
            // Commands that are not the sheet's close it, so that what they
            // do is seen.
            if (!keeps_sheet_open(id)) close_sheet(*win);
            run();
        });
        w->actions[id] = action;
    }
    w->controls = {{CommandId::NewImage, w->newImageButton}, {CommandId::Save, w->saveButton},
                   {CommandId::SetFolder, w->folderButton},  {CommandId::SetSize, w->sizeButton},
                   {CommandId::SetSize, w->sizeBox},         {CommandId::Grid, w->gridCheck},
                   {CommandId::Threshold, w->thresholdCheck}, {CommandId::GoTo, w->goToInput}};
    for (int index = 0; index < 9; ++index)
        w->controls.push_back({zoomCommand(index), w->zoomButtons[static_cast<std::size_t>(index)]});

    setup_library(*w);
    update_enabled(*w);
    root->setFocus();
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
