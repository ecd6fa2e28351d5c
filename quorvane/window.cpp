#include "window.hpp"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QWidget>

#include <stdexcept>

#include "actions.hpp"
#include "random.hpp"
#include "state_file.hpp"

namespace quorvane {

Window::Window() = default;
Window::~Window() = default;

bool Window::grid_state() const { return gridCheck->isChecked(); }
bool Window::threshold_state() const { return thresholdCheck->isChecked(); }

void start_up() {
    // Every key must be there before anything is written: writeState does
    // not add a missing one, and the actions could not work without it.
    for (const char* key : {"output_path", "current_seed", "output_resolution", "zoom_choice", "zoomX1", "zoomX2",
                            "zoomY1", "zoomY2"})
        readState(key);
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

const QFont& arial10() {
    static const QFont font("Arial", 10);
    return font;
}

constexpr const char* BLACK_BUTTON = "QPushButton { background-color: black; color: white; border: 1px solid gray;"
                                     " padding: %1px 6px; } QPushButton:pressed { background-color: #333; }";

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

QCheckBox* make_check(QWidget* parent, const QString& text, bool checked, const QString& tip) {
    auto* check = new QCheckBox(text, parent);
    check->setFont(arial10());
    check->setChecked(checked);
    check->setFocusPolicy(Qt::NoFocus);
    check->setToolTip(tip);
    return check;
}

void place(QWidget* control, int x, int y) {
    control->adjustSize();
    control->move(x, y);
}

// Calls `onPress` for mouse presses on the watched widget.
class PressFilter : public QObject {
public:
    PressFilter(QObject* parent, std::function<void(QMouseEvent*)> onPress)
        : QObject(parent), onPress_(std::move(onPress)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) {
            onPress_(static_cast<QMouseEvent*>(event));
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(QMouseEvent*)> onPress_;
};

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
    root->resize(800, 900);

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
        button->setToolTip(QString("Zoom into %1 (%2)").arg(text).arg(index + 1));
        grid->addWidget(button, index / 3, index % 3);
        QObject::connect(button, &QPushButton::clicked, root,
                         [win, index, text] { run_action(*win, qPrintable("Zoom " + text), [&] { zoom(*win, index); }); });
        w->zoomButtons[static_cast<std::size_t>(index)] = button;
    }
    buttonFrame->adjustSize();
    buttonFrame->move((800 - buttonFrame->width()) / 2, 800);

    w->newImageButton = make_button(root, "New Image", 3, true);
    w->newImageButton->setToolTip("Draw a new seed (N)");
    place(w->newImageButton, 274, 827);

    w->seedLabel = make_label(root, "Current Seed: 0.0001");
    place(w->seedLabel, 218, 805);

    w->folderLabel = make_label(root, "No Image Save Folder Specified");
    place(w->folderLabel, 450, 805);

    w->saveButton = make_button(root, "Save Image", 3, true);
    w->saveButton->setToolTip("Save the view at the output size (S)");
    place(w->saveButton, 450, 827);

    w->folderButton = make_button(root, "Set Image Save Folder", 1, false);
    w->folderButton->setStyleSheet("QPushButton { padding: 1px 6px; }");
    place(w->folderButton, 450, 858);

    w->sizeBox = new QComboBox(root);
    for (const char* option : RESOLUTION_OPTIONS) w->sizeBox->addItem(option);
    w->sizeBox->setCurrentIndex(5);
    w->sizeBox->setFocusPolicy(Qt::NoFocus);
    place(w->sizeBox, 650, 827);

    w->sizeButton = make_button(root, "Set Output Resolution", 0, false);
    w->sizeButton->setToolTip("Use the size in the list for saving");
    place(w->sizeButton, 650, 858);

    w->gridCheck = make_check(root, "Activate / Deactivate Grid", true, "Guide grid over the picture (G)");
    place(w->gridCheck, 10, 804);

    w->thresholdCheck = make_check(root, "Image Thresholding", false, "Reduce the picture to eight flat colours (T)");
    place(w->thresholdCheck, 10, 828);

    w->chooseFolder = [root] { return QFileDialog::getExistingDirectory(root); };

    // Wiring. The check buttons have already changed when their action runs.
    QObject::connect(w->newImageButton, &QPushButton::clicked, root,
                     [win] { run_action(*win, "New Image", [&] { new_image(*win); }); });
    QObject::connect(w->saveButton, &QPushButton::clicked, root,
                     [win] { run_action(*win, "Save Image", [&] { save_image(*win); }); });
    QObject::connect(w->folderButton, &QPushButton::clicked, root,
                     [win] { run_action(*win, "Set Image Save Folder", [&] { get_directory(*win); }); });
    QObject::connect(w->sizeButton, &QPushButton::clicked, root,
                     [win] { run_action(*win, "Set Output Resolution", [&] { set_resolution(*win); }); });
    QObject::connect(w->gridCheck, &QCheckBox::toggled, root,
                     [win] { run_action(*win, "Grid", [&] { zoom_image(*win, true); }); });
    QObject::connect(w->thresholdCheck, &QCheckBox::toggled, root,
                     [win] { run_action(*win, "Thresholding", [&] { zoom_image(*win, true); }); });

    // Pointer: left click zooms into the ninth under it, right click goes back.
    w->image->installEventFilter(new PressFilter(root, [win](QMouseEvent* event) {
        if (event->button() == Qt::LeftButton)
            win->zoomButtons[static_cast<std::size_t>(cellAt(event->position()))]->click();
        else if (event->button() == Qt::RightButton)
            run_action(*win, "Back", [&] { go_back(*win); });
    }));

    // Keys.
    const auto shortcut = [root](QKeySequence key, std::function<void()> action) {
        QObject::connect(new QShortcut(key, root), &QShortcut::activated, root, std::move(action));
    };
    shortcut(Qt::Key_N, [win] { win->newImageButton->click(); });
    shortcut(Qt::Key_S, [win] { win->saveButton->click(); });
    shortcut(Qt::Key_G, [win] { win->gridCheck->click(); });
    shortcut(Qt::Key_T, [win] { win->thresholdCheck->click(); });
    shortcut(Qt::Key_Backspace, [win] { run_action(*win, "Back", [&] { go_back(*win); }); });
    for (int index = 0; index < 9; ++index)
        shortcut(Qt::Key_1 + index, [win, index] { win->zoomButtons[static_cast<std::size_t>(index)]->click(); });

    return w;
}

}  // namespace quorvane
