#include "actions.hpp"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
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

#include "filters.hpp"
#include "live_navigation.hpp"
#include "long_work.hpp"
#include "number_text.hpp"
#include "png_size.hpp"
#include "random.hpp"
#include "render.hpp"
#include "state_file.hpp"
#include "subdivide.hpp"
#include "supersample.hpp"
#include "view_texts.hpp"
#include "window.hpp"

namespace quorvane {

namespace {

// Pictures that encode into this many bytes or fewer are too plain to show.
constexpr std::uintmax_t PLAIN_PICTURE_BYTES = 5000;

// A value from the state file as messages show it: a long one is cut.
std::string shortened(const std::string& text) {
    constexpr std::size_t shown = 60;
    return text.size() <= shown + 3 ? text : text.substr(0, shown) + "...";
}

double readSeed() {
    const double seed = readNumber("current_seed");
    if (!(seed > 0))
        throw std::runtime_error(std::string(STATE_FILE) + ": current_seed: \"" +
                                 shortened(readState("current_seed")) + "\" is not a positive number");
    return seed;
}

// Throws, naming the key, when the state file has no line for one of `keys`.
// writeState leaves a file without the key as it is, so an action checks
// the keys it will write before it changes anything.
void requireKeys(std::initializer_list<const char*> keys) {
    for (const char* key : keys) readState(key);
}

// Rows per compressed strip of the scratch image: two strips, one for each
// core. Plainness is judged before the file is written, so the file's
// layout is free.
constexpr int SCRATCH_STRIP_ROWS = resolution / 2;

// Renders `seed` over `window` at display size, in memory.
image_util::Picture renderDisplay(double seed, const image_util::ZoomWindow& window) {
    return image_util::renderPicture(seed, resolution, resolution, window, image_util::sharedGenerator());
}

// Applies the filters the check buttons ask for to the picture in memory
// (the pixels the file filters give) and writes it as the scratch image,
// once. Throws std::runtime_error naming the file when it cannot be written.
void filterAndWriteScratch(const Window& w, image_util::Picture& picture) {
    if (w.threshold_state()) thresholdInMemory(picture);
    if (w.grid_state()) drawLineGridInMemory(picture);
    const std::size_t stride = static_cast<std::size_t>(picture.width) * 3;
    image_util::writePngBands(
        SCRATCH_IMAGE, picture.width, picture.height,
        [&](int y0, int y1, std::uint8_t* rgb) {
            std::memcpy(rgb, picture.rgb.data() + stride * static_cast<std::size_t>(y0),
                        stride * static_cast<std::size_t>(y1 - y0));
        },
        {}, {}, SCRATCH_STRIP_ROWS);
}

QPixmap toPixmap(const image_util::Picture& picture) {
    const QImage image(picture.rgb.data(), picture.width, picture.height, picture.width * 3, QImage::Format_RGB888);
    return QPixmap::fromImage(image);  // copies the pixels
}

// The four window keys holding `window`, as setZoom writes them.
StateEntries windowEntries(const image_util::ZoomWindow& window) {
    using image_util::NumberText;
    return {{"zoomX1", NumberText(window.first.row)},
            {"zoomX2", NumberText(window.first.col)},
            {"zoomY1", NumberText(window.second.row)},
            {"zoomY2", NumberText(window.second.col)}};
}

// How many times the full window has been divided by three to give
// `window`, from the larger of its two extents; -1 when that is not a
// positive number.
int zoomDepth(const image_util::ZoomWindow& window) {
    const double extent = std::max(std::fabs(window.second.row - window.first.row),
                                   std::fabs(window.second.col - window.first.col));
    if (!(extent > 0) || !std::isfinite(extent)) return -1;
    return static_cast<int>(std::lround(std::log(9.0 / extent) / std::log(3.0)));
}

// The seed label's tooltip for `view`.
QString viewTip(const image_util::SeedView& view) {
    const int depth = zoomDepth(view.window);
    return QString::fromStdString("View: " + image_util::viewText(view) + "\nZoom depth: " +
                                  (depth < 0 ? std::string("none") : std::to_string(depth)) +
                                  "\nCtrl+C copies the view, Ctrl+L goes to one");
}

// Renders `target` with `seed` and the current filters, stores it as the
// current window (with the seed too when `storeSeed`, in the same write)
// and shows it. The picture is shown only once it is stored, so that what
// is shown always matches the state file.
void showWindow(Window& w, double seed, const image_util::ZoomWindow& target, bool storeSeed = false) {
    image_util::Picture rendered = renderDisplay(seed, target);
    filterAndWriteScratch(w, rendered);
    const QPixmap picture = toPixmap(rendered);
    StateEntries entries = windowEntries(target);
    if (storeSeed) entries.insert(entries.begin(), {"current_seed", image_util::NumberText(seed)});
    writeStates(entries);
    w.image->setPixmap(picture);
    // A zoom keeps the seed, and the label's text with it.
    if (storeSeed)
        label_view(w, {seed, target});
    else
        w.seedLabel->setToolTip(viewTip({seed, target}));
}

// Shows `view` as a new step of the history: seed and window stored in one
// write, the seed label set, as New Image does.
void showView(Window& w, const image_util::SeedView& view) {
    requireKeys({"current_seed", "zoomX1", "zoomX2", "zoomY1", "zoomY2"});
    showWindow(w, view.seed, view.window, true);
    w.history.push(view);
}

// True when dividing `current` gave `cell` no smaller window: the cell is
// the window itself, or two of its coordinates that differ in the window
// have become the same number, so that the picture would go flat along
// that axis. Doubles near a coordinate are about 1e-16 of it apart, so this
// happens after some 33 zooms.
bool cannotDivide(const image_util::ZoomWindow& current, const image_util::ZoomWindow& cell) {
    const bool rowsMerged = cell.first.row == cell.second.row && current.first.row != current.second.row;
    const bool colsMerged = cell.first.col == cell.second.col && current.first.col != current.second.col;
    return cell == current || rowsMerged || colsMerged;
}

// `error`'s message with a leading "`from`: " replaced by "`to`: ".
std::string renamed(const std::exception& error, const std::string& from, const std::string& to) {
    const std::string message = error.what();
    return message.rfind(from + ": ", 0) == 0 ? to + message.substr(from.size()) : message;
}

}  // namespace

void label_view(Window& w, const image_util::SeedView& view) {
    w.seedLabel->setText(QString::fromStdString("Current Seed: " + image_util::NumberText(view.seed)));
    w.seedLabel->adjustSize();
    w.seedLabel->setToolTip(viewTip(view));
}

void run_action(Window& w, const char* name, const std::function<void()>& action) {
    if (busy(w)) return;  // long work is running: other actions wait for it to end
    hide_messages(w);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::string failure;
    bool cancelled = false;
    try {
        // A view being navigated settles first: the action starts from it.
        if (w.live) w.live->settleNow();
        action();
    } catch (const image_util::Cancelled&) {
        cancelled = true;
    } catch (const std::bad_alloc&) {
        failure = "out of memory";
    } catch (const std::exception& e) {
        failure = e.what();
    }
    QApplication::restoreOverrideCursor();
    if (w.live) w.live->afterAction();
    if (cancelled) show_info(w, std::string(name) + " cancelled");
    if (failure.empty()) return;
    std::cerr << "Quorvane: " << name << " failed: " << failure << std::endl;
    show_error(w, std::string(name) + " failed: " + failure);
}

bool check_size() {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(SCRATCH_IMAGE, error);
    if (error) throw std::runtime_error(std::string(SCRATCH_IMAGE) + ": cannot find its size (" + error.message() + ")");
    return size > PLAIN_PICTURE_BYTES;
}

void new_image(Window& w) {
    requireKeys({"current_seed", "zoomX1", "zoomX2", "zoomY1", "zoomY2"});
    image_util::Mt19937& rng = image_util::sharedGenerator();
    const image_util::ZoomWindow window = image_util::FULL_WINDOW;
    // A picture is too plain when its unfiltered PNG file would be
    // PLAIN_PICTURE_BYTES or smaller, the same judgement as check_size
    // makes of the file, made without writing it.
    double seed = image_util::drawNewSeed(rng);
    image_util::Picture rendered = renderDisplay(seed, window);
    while (!image_util::encodedSizeExceeds(rendered, PLAIN_PICTURE_BYTES)) {
        seed = image_util::drawNewSeed(rng);
        rendered = renderDisplay(seed, window);
    }
    filterAndWriteScratch(w, rendered);
    const QPixmap picture = toPixmap(rendered);
    // The seed and the full window are stored together, and only for a
    // picture that is ready to be shown.
    const std::string seedText = image_util::NumberText(seed);
    StateEntries entries = fullWindowEntries();
    entries.insert(entries.begin(), {"current_seed", seedText});
    writeStates(entries);
    w.image->setPixmap(picture);
    label_view(w, {seed, window});
    w.history.push({seed, window});
}

void zoom(Window& w, int counter) {
    writeState("zoom_choice", std::to_string(counter));
    zoom_image(w, false);
}

void zoom_image(Window& w, bool gridChange) {
    const double seed = readSeed();
    const image_util::ZoomWindow current = getZoom();
    image_util::ZoomWindow target = current;
    if (!gridChange) {
        const auto cell = static_cast<std::size_t>(readInteger("zoom_choice", 0, 8));
        target = image_util::make9Grid(current.first, current.second)[cell];
        if (cannotDivide(current, target)) {
            show_info(w, "Cannot zoom further: numbers this close together cannot be told apart");
            return;
        }
    }
    showWindow(w, seed, target);
    if (!gridChange) w.history.push({seed, target});
}

namespace {

// Shows the history's step `to` (none: says `nothing` instead) and, once it
// is shown, moves the history there with `move`.
void showStep(Window& w, const image_util::SeedView* to, const char* nothing, void (ViewHistory::*move)()) {
    if (!to) {
        show_info(w, nothing);
        return;
    }
    requireKeys({"current_seed", "zoomX1", "zoomX2", "zoomY1", "zoomY2"});
    showWindow(w, to->seed, to->window, true);
    (w.history.*move)();
}

}  // namespace

void go_back(Window& w) { showStep(w, w.history.previous(), "Nothing to go back to", &ViewHistory::goBack); }

void go_forward(Window& w) { showStep(w, w.history.next(), "Nothing to go forward to", &ViewHistory::goForward); }

void go_to(Window& w, const std::string& text) { showView(w, image_util::parseViewText(text)); }

void copy_view(Window& w) {
    const std::string text = image_util::viewText({readSeed(), getZoom()});
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    show_info(w, "Copied " + text);
}

void paste_view(Window& w) {
    const std::string text = QGuiApplication::clipboard()->text().toStdString();
    if (text.empty()) throw std::runtime_error("the clipboard holds no text");
    showView(w, image_util::parseViewText(text));
}

void open_picture(Window& w, const std::string& path) {
    std::string view;
    bool found = false;
    for (const image_util::PngText& chunk : image_util::readPngTexts(path))
        if (chunk.key == "View") {
            view = chunk.text;
            found = true;
        }
    if (!found) throw std::runtime_error(path + ": holds no view (no \"View\" text chunk)");
    image_util::SeedView parsed;
    try {
        parsed = image_util::parseViewText(view);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
    showView(w, parsed);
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
    const double seed = readSeed();
    const std::string folder = readState("output_path");
    if (folder.empty())
        throw std::runtime_error(std::string(STATE_FILE) + ": output_path: \"\" is empty, expected a folder");
    const image_util::ZoomWindow window = getZoom();
    const int size = static_cast<int>(readInteger("output_resolution", 1, image_util::MAX_PICTURE_SIZE));
    const std::string name = image_util::NumberText(seed) + suffix + ".png";
    const std::string path = folder + "/" + name;
    const std::string named = shortened(folder) + "/" + name;
    // The picture is made under a temporary name beside its place and
    // renamed into it when complete: a failure leaves no part of a picture
    // behind and keeps an earlier picture of the same name. Thresholding is
    // done before encoding: the same pixels the threshold filter gives the
    // written file, in one write that keeps the text chunks.
    const std::string temp = folder + "/.saving-" + name;
    const bool thresholded = w.threshold_state();
    const std::vector<image_util::PngText> texts =
        image_util::viewTexts(seed, window, size, thresholded, supersample);
    std::error_code ignored;
    const bool replacing = std::filesystem::exists(path, ignored);
    // Rows are rendered and encoded a band at a time, so that the work can
    // tell its progress and stop between bands.
    long_work(w, action, [&](const image_util::Progress& progress) {
        try {
            const image_util::BandSource bands =
                image_util::viewBands(seed, window, size, supersample, thresholded, image_util::sharedGenerator());
            image_util::writePngBands(temp, size, size, bands, texts, progress);
            if (::rename(temp.c_str(), path.c_str()) != 0)
                throw std::runtime_error(named + ": cannot write the picture (" + std::strerror(errno) + ")");
        } catch (const image_util::Cancelled&) {
            std::filesystem::remove(temp, ignored);
            throw;
        } catch (const std::runtime_error& e) {
            std::filesystem::remove(temp, ignored);
            throw std::runtime_error(renamed(e, temp, named));
        } catch (...) {
            std::filesystem::remove(temp, ignored);
            throw;
        }
    });
    const std::string sides = std::to_string(size);
    show_info(w, "Saved " + named + ", " + sides + " \u00d7 " + sides +
                     (supersample > 1 ? ", supersampled \u00d7" + std::to_string(supersample) : "") +
                     (replacing ? ", replacing the earlier picture of this seed" : ""));
}

}  // namespace

void save_image(Window& w) { save_view(w, "Save Image", 1, ""); }

void save_supersampled(Window& w) {
    save_view(w, "Save supersampled", SAVE_SUPERSAMPLE, "-x" + std::to_string(SAVE_SUPERSAMPLE));
}

void get_directory(Window& w) {
    const QString path = w.chooseFolder();
    if (path.isEmpty()) return;  // cancelled: keep the folder there is
    requireKeys({"output_path"});
    writeState("output_path", QFile::encodeName(path).toStdString());
    const QString shown = path.size() > 35 ? "..." + path.right(35) : path;
    w.folderLabel->setText("Folder: " + shown);
    w.folderLabel->adjustSize();
}

void set_resolution(Window& w) {
    requireKeys({"output_resolution"});
    const std::string size = w.sizeBox->currentText().toStdString();
    writeState("output_resolution", size);
    show_info(w, "Output size set to " + size + " \u00d7 " + size + " for saved pictures");
}

}  // namespace quorvane
