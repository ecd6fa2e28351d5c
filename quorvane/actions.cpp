#include "actions.hpp"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <cerrno>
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
#include "number_text.hpp"
#include "png_size.hpp"
#include "random.hpp"
#include "render.hpp"
#include "state_file.hpp"
#include "subdivide.hpp"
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
    errno = 0;
    if (!image_util::writePng(SCRATCH_IMAGE, picture.width, picture.height, picture.rgb.data())) {
        const int error = errno;
        throw std::runtime_error(std::string(SCRATCH_IMAGE) + ": cannot write the picture" +
                                 (error ? std::string(" (") + std::strerror(error) + ")" : std::string()));
    }
}

QPixmap toPixmap(const image_util::Picture& picture) {
    const QImage image(picture.rgb.data(), picture.width, picture.height, picture.width * 3, QImage::Format_RGB888);
    return QPixmap::fromImage(image);  // copies the pixels
}

// Renders `target` with the current seed and filters, writes the scratch
// image, stores `target` as the current window and shows the picture. The
// picture is shown only once the window is stored, so that what is shown
// always matches the state file.
void showWindow(Window& w, double seed, const image_util::ZoomWindow& target) {
    image_util::Picture picture = renderDisplay(seed, target);
    filterAndWriteScratch(w, picture);
    const QPixmap shown = toPixmap(picture);
    setZoom(target);
    w.image->setPixmap(shown);
}

}  // namespace

void run_action(Window& w, const char* name, const std::function<void()>& action) {
    w.errorOverlay->hide();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::string failure;
    try {
        action();
    } catch (const std::bad_alloc&) {
        failure = "out of memory";
    } catch (const std::exception& e) {
        failure = e.what();
    }
    QApplication::restoreOverrideCursor();
    if (failure.empty()) return;
    std::cerr << "Quorvane: " << name << " failed: " << failure << std::endl;
    w.errorOverlay->setText(QString::fromStdString(std::string(name) + " failed: " + failure));
    w.errorOverlay->setFixedWidth(resolution);
    w.errorOverlay->adjustSize();
    w.errorOverlay->move(0, resolution - w.errorOverlay->height());
    w.errorOverlay->show();
    w.errorOverlay->raise();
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
    w.history.clear();
    w.seedLabel->setText(QString::fromStdString("Current Seed: " + seedText));
    w.seedLabel->adjustSize();
    w.image->setPixmap(picture);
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
    }
    showWindow(w, seed, target);
    if (!gridChange) w.history.push_back(current);
}

void go_back(Window& w) {
    if (w.history.empty()) return;
    requireKeys({"zoomX1", "zoomX2", "zoomY1", "zoomY2"});
    showWindow(w, readSeed(), w.history.back());
    w.history.pop_back();
}

void save_image(Window& w) {
    const double seed = readSeed();
    const std::string folder = readState("output_path");
    if (folder.empty())
        throw std::runtime_error(std::string(STATE_FILE) + ": output_path: \"\" is empty, expected a folder");
    const image_util::ZoomWindow window = getZoom();
    const int size = static_cast<int>(readInteger("output_resolution", 1, image_util::MAX_PICTURE_SIZE));
    const std::string name = image_util::NumberText(seed) + ".png";
    const std::string path = folder + "/" + name;
    const std::string named = shortened(folder) + "/" + name;
    // The picture is made under a temporary name beside its place and
    // renamed into it when complete: a failure leaves no part of a picture
    // behind and keeps an earlier picture of the same name. Thresholding is
    // done before encoding: the same pixels the threshold filter gives the
    // written file, in one write that keeps the text chunks.
    const std::string temp = folder + "/.saving-" + name;
    const bool thresholded = w.threshold_state();
    try {
        if (!image_util::renderToPng(seed, temp, size, size, window, image_util::sharedGenerator(), thresholded,
                                     image_util::viewTexts(seed, window, size, thresholded)))
            throw std::runtime_error(named + ": cannot write the picture");
        if (::rename(temp.c_str(), path.c_str()) != 0)
            throw std::runtime_error(named + ": cannot write the picture (" + std::strerror(errno) + ")");
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        throw;
    }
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
    writeState("output_resolution", w.sizeBox->currentText().toStdString());
}

}  // namespace quorvane
