#include "png_reader.hpp"
#include "actions.hpp"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QPushButton>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <variant>

#include "commands.hpp"
#include "explorer.hpp"
#include "filters.hpp"
#include "live_navigation.hpp"
#include "long_work.hpp"
#include "messages.hpp"
#include "number_text.hpp"
#include "palette.hpp"
#include "png_size.hpp"
#include "random.hpp"
#include "render.hpp"
#include "replace_file.hpp"
#include "state_file.hpp"
#include "subdivide.hpp"
#include "supersample.hpp"
#include "view_texts.hpp"
#include "window.hpp"

namespace quorvane {

namespace {

// The filter settings the check buttons hold.
Filters filters(const Window& w) { return {w.grid_state(), w.threshold_state()}; }

// The picture's pixels, not copied.
QImage asImage(const image_util::Picture& picture) {
    return QImage(picture.rgb.data(), picture.width, picture.height, picture.width * 3, QImage::Format_RGB888);
}

// The seed label's tooltip for `view`.
QString viewTip(const image_util::SeedView& view) {
    const int depth = zoomDepth(view.window);
    return QString::fromStdString("View: " + image_util::viewText(view) + "\nZoom depth: " +
                                  (depth < 0 ? std::string("none") : std::to_string(depth)) +
                                  "\nCtrl+C copies the view, Ctrl+L goes to one");
}

// Paints what the explorer shows. A zoom keeps the seed, and the label's
// text with it.
void present(Window& w, const Shown& shown) {
    w.shownLuminance = shown.luminance;
    show_picture(w, asImage(shown.picture));
    if (shown.newSeed)
        label_view(w, shown.view);
    else
        w.seedLabel->setToolTip(viewTip(shown.view));
}

void present(Window& w, const std::variant<Shown, Refused>& outcome) {
    if (const auto* refused = std::get_if<Refused>(&outcome))
        show_info(w, refused->why);
    else
        present(w, std::get<Shown>(outcome));
}

// `error`'s message with the path `from` replaced by `to` wherever it
// occurs, as the movie's errors are.
std::string renamed(const std::exception& error, const std::string& from, const std::string& to) {
    std::string text = error.what();
    for (std::size_t at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

void label_view(Window& w, const image_util::SeedView& view) {
    w.seedLabel->setText(QString::fromStdString("Current Seed: " + image_util::NumberText(view.seed)));
    w.seedLabel->adjustSize();
    w.seedLabel->setToolTip(viewTip(view));
}

void report_outcome(Window& w, const std::string& name, const std::function<void()>& f) {
    std::string failure;
    bool cancelled = false;
    try {
        f();
    } catch (const image_util::Cancelled&) {
        cancelled = true;
    } catch (const std::bad_alloc&) {
        failure = "out of memory";
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (cancelled) show_info(w, name + " cancelled");
    if (failure.empty()) return;
    std::cerr << "Quorvane: " << name << " failed: " << failure << std::endl;
    show_error(w, name + " failed: " + failure);
}

void run_action(Window& w, const char* name, const std::function<void()>& action) {
    if (busy(w)) return;  // long work is running: other actions wait for it to end
    hide_messages(w);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    report_outcome(w, name, [&] {
        // A view being navigated settles first: the action starts from it.
        if (w.live) w.live->settleNow();
        action();
    });
    QApplication::restoreOverrideCursor();
    if (w.live) w.live->afterAction();
}

bool check_size() {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(SCRATCH_IMAGE, error);
    if (error) throw std::runtime_error(std::string(SCRATCH_IMAGE) + ": cannot find its size (" + error.message() + ")");
    return size > PLAIN_PICTURE_BYTES;
}

void new_image(Window& w) { present(w, w.explorer.newImage(filters(w))); }

void zoom(Window& w, int counter) { present(w, w.explorer.zoom(counter, filters(w))); }

void zoom_image(Window& w, bool gridChange) {
    if (gridChange)
        present(w, w.explorer.redraw(filters(w)));
    else
        present(w, w.explorer.zoomIntoStoredCell(filters(w)));
}

void go_back(Window& w) { present(w, w.explorer.back(filters(w))); }

void go_forward(Window& w) { present(w, w.explorer.forward(filters(w))); }

void go_to(Window& w, const std::string& text) { present(w, w.explorer.goTo(image_util::parseViewText(text), filters(w))); }

void copy_view(Window& w) {
    const std::string text = image_util::viewText(w.explorer.currentView());
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    show_info(w, "Copied " + text);
}

void paste_view(Window& w) {
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty()) throw std::runtime_error("the clipboard holds no text");
    go_to(w, text.toStdString());
}

void open_picture(Window& w, const std::string& path) {
    present(w, w.explorer.goTo(image_util::readSavedView(path), filters(w)));
}

void open_file(Window& w) {
    const QString path = w.chooseFile();
    if (path.isEmpty()) return;  // cancelled
    open_picture(w, QFile::encodeName(path).toStdString());
}

namespace {

// Save Image and its supersampled form: the current view at the confirmed
// output size into the output folder as <seed><suffix>.png.
void save_view(Window& w, const char* action, int supersample, const std::string& suffix) {
    const OutputRequest request = w.explorer.output(suffix + ".png", {w.threshold_state(), supersample});
    const image_util::View view = request.view;
    const std::string path = request.path;
    const std::string named = request.named;
    // The picture is written through the one safe replacement: a failure
    // or a cancel leaves no part of a picture behind and keeps an earlier
    // picture of the same name; a link is written through. Thresholding is
    // done before encoding: the same pixels the threshold filter gives the
    // written file, in one write that keeps the text chunks.
    std::error_code ignored;
    const bool replacing = std::filesystem::exists(path, ignored);
    // Rows are rendered and encoded a band at a time, so that the work can
    // tell its progress and stop between bands. The work holds copies of
    // all it needs: the action returns as soon as it has started.
    const auto work = [=](const image_util::Progress& progress) {
        try {
            // Only a regular file is replaced: a named pipe at the name
            // would hold the work until something reads it.
            image_util::writeReplacingFile(
                path,
                [&](const std::string& where) {
                    writeViewPicture(where, view, image_util::sharedGenerator(), progress);
                },
                "cannot write the picture");
        } catch (const image_util::Cancelled&) {
            throw;
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(renamed(e, path, named));
        }
    };
    const std::string sides = std::to_string(view.size);
    const std::string done = "Saved " + named + ", " + sides + " \u00d7 " + sides +
                             (supersample > 1 ? ", supersampled \u00d7" + std::to_string(supersample) : "") +
                             (replacing ? ", replacing the earlier picture of this seed" : "");
    Window* win = &w;
    long_work(w, action, work, [win, done, folder = request.folder] { show_saved(*win, done, folder); });
}

}  // namespace

void save_image(Window& w) { save_view(w, "Save Image", 1, ""); }

void save_supersampled(Window& w) {
    save_view(w, "Save supersampled", SAVE_SUPERSAMPLE, "-x" + std::to_string(SAVE_SUPERSAMPLE));
}

namespace {

// Shows the current view again in the palette `text` (empty: the colours
// as drawn) and names it.
void show_in_palette(Window& w, const std::string& text, const std::string& named) {
    w.explorer.choosePalette(text);
    present(w, w.explorer.redraw(filters(w)));
    show_info(w, named + " (P next, Shift+P the one before, D colours as drawn, Y turns it)");
}

// The number of the palette chosen, 0 for none or a palette file.
unsigned long long palette_number(const Window& w) {
    const std::string& text = w.explorer.palette();
    if (text.empty() || text.find('.') != std::string::npos) return 0;
    return std::stoull(text);
}

}  // namespace

void next_palette(Window& w) {
    const std::string next = std::to_string(palette_number(w) + 1);
    show_in_palette(w, next, "Palette " + next);
}

void previous_palette(Window& w) {
    const unsigned long long n = palette_number(w);
    if (n > 1)
        show_in_palette(w, std::to_string(n - 1), "Palette " + std::to_string(n - 1));
    else
        show_in_palette(w, "", "Colours as drawn");
}

void colours_as_drawn(Window& w) { show_in_palette(w, "", "Colours as drawn"); }

void choose_palette_file(Window& w) {
    const QString chosen = w.choosePaletteFile();
    if (chosen.isEmpty()) return;  // cancelled
    const std::string path = QFile::encodeName(chosen).toStdString();
    const image_util::Palette palette = image_util::paletteFromSpec(path);
    show_in_palette(w, palette.text, "Palette from " + messagePath(path) + ", " + image_util::paletteName(palette.text));
}

void get_directory(Window& w) {
    const QString path = w.chooseFolder();
    if (path.isEmpty()) return;  // cancelled: keep the folder there is
    w.explorer.store().storeOutputFolder(QFile::encodeName(path).toStdString());
    const QString shown = path.size() > 35 ? "..." + path.right(35) : path;
    w.folderLabel->setText("Folder: " + shown);
    w.folderLabel->adjustSize();
}

void set_resolution(Window& w) {
    const std::string size = w.sizeBox->currentText().toStdString();
    w.explorer.store().storeOutputSize(size);
    mark_size_choice(w);
    show_info(w, "Output size set to " + size + " \u00d7 " + size + " for saved pictures");
}

bool size_choice_waits(const Window& w) {
    try {
        return w.sizeBox->currentText().toInt() != w.explorer.store().outputSize();
    } catch (const std::exception&) {
        return false;  // an unreadable output size is told when it is used
    }
}

void mark_size_choice(Window& w) {
    const QString choice = w.sizeBox->currentText();
    const bool waits = size_choice_waits(w);
    w.sizeButton->setText(waits ? QString(SIZE_BUTTON_TEXT) + SIZE_WAITING_MARK : QString(SIZE_BUTTON_TEXT));
    w.sizeButton->setToolTip(waits ? QString("The size list's choice, %1 \u00d7 %1, is not yet the output size: "
                                             "click to set it")
                                         .arg(choice)
                                   : QString::fromStdString(tooltipText(command(CommandId::SetSize))));
    w.sizeButton->adjustSize();
}

}  // namespace quorvane
