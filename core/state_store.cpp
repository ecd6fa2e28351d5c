/*
 * Typed access to the state file. Readers fetch the text anew at every call and check it before
 * handing it out. Writers check their value first and build the whole list of entries before the
 * one call that writes, so a refused value leaves the file untouched. The class keeps no data of
 * its own, so the file is all that its methods share.
 */
#include "state_store.hpp"

#include <cmath>
#include <stdexcept>

#include "number_text.hpp"
#include "state_file.hpp"

namespace quorvane {

using image_util::NumberText;

namespace {

// Reads each key only for the exception readState throws when the key has no line; the values are
// dropped.
void require(std::initializer_list<const char*> keys) {
    for (const char* k : keys) readState(k);
}

// The window's four entries, refusing what may not be stored.
StateEntries windowEntries(const image_util::ZoomWindow& window) {
    try {
        image_util::checkWindow(window, "window");
    } catch (const std::runtime_error& e) {
        // A window handed in by the program is the caller's mistake, not a damaged file, so the
        // error changes from runtime_error to logic_error.
        throw std::logic_error(std::string("refused to store a window that breaks the view rule: ") + e.what());
    }
    return {{key::FIRST_ROW, NumberText(window.first.row)},
            {key::FIRST_COL, NumberText(window.first.col)},
            {key::SECOND_ROW, NumberText(window.second.row)},
            {key::SECOND_COL, NumberText(window.second.col)}};
}

}  // namespace

double StateStore::seed() const {
    const double seed = readNumber(key::CURRENT_SEED);
    // Written as !(seed > 0) rather than seed <= 0 so that NaN, for which every comparison is
    // false, is refused too.
    if (!(seed > 0))
        throw std::runtime_error(std::string(STATE_FILE) + ": " + key::CURRENT_SEED + ": \"" +
                                 image_util::shownText(readState(key::CURRENT_SEED)) + "\" is not a positive number");
    return seed;
}

image_util::ZoomWindow StateStore::window() const {
    const image_util::ZoomWindow window = getZoom();
    image_util::checkWindow(window, std::string(STATE_FILE) + ": the window " + key::FIRST_ROW + ", " +
                                        key::FIRST_COL + ", " + key::SECOND_ROW + ", " + key::SECOND_COL);
    return window;
}

image_util::SeedView StateStore::view() const {
    // The seed is read first, so when both seed and window are bad the error names the seed.
    const double s = seed();
    return {s, window()};
}

std::string StateStore::outputFolder() const {
    const std::string folder = readState(key::OUTPUT_PATH);
    if (folder.empty())
        throw std::runtime_error(std::string(STATE_FILE) + ": " + key::OUTPUT_PATH + ": \"\" is empty, expected a folder");
    return folder;
}

int StateStore::outputSize() const {
    return static_cast<int>(readInteger(key::OUTPUT_RESOLUTION, 1, image_util::MAX_PICTURE_SIZE));
}

int StateStore::cell() const { return static_cast<int>(readInteger(key::ZOOM_CHOICE, 0, 8)); }

void StateStore::requireViewKeys() const {
    require({key::CURRENT_SEED, key::FIRST_ROW, key::FIRST_COL, key::SECOND_ROW, key::SECOND_COL});
}

// windowEntries throws before writeStates is called.
void StateStore::storeWindow(const image_util::ZoomWindow& window) { writeStates(windowEntries(window)); }

void StateStore::storeView(const image_util::SeedView& view) {
    // Both tests are needed: infinity passes "above 0", and 0 or -1 passes isfinite.
    if (!std::isfinite(view.seed) || !(view.seed > 0))
        throw std::logic_error("refused to store the seed " + NumberText(view.seed) + ": not a finite number above 0");
    StateEntries entries = windowEntries(view.window);
    // The seed joins the four window entries in one list, so a new seed is not stored apart from
    // its window.
    entries.insert(entries.begin(), {key::CURRENT_SEED, NumberText(view.seed)});
    writeStates(entries);
}

void StateStore::storeNewSeed(double seed) {
    if (!std::isfinite(seed) || !(seed > 0))
        throw std::logic_error("refused to store the seed " + NumberText(seed) + ": not a finite number above 0");
    StateEntries entries = fullWindowEntries();
    entries.insert(entries.begin(), {key::CURRENT_SEED, NumberText(seed)});
    writeStates(entries);
}

void StateStore::storeCell(int cell) {
    if (cell < 0 || cell > 8) throw std::logic_error("zoom cell " + std::to_string(cell) + " is not 0 to 8");
    require({key::ZOOM_CHOICE});
    writeState(key::ZOOM_CHOICE, std::to_string(cell));
}

void StateStore::storeOutputFolder(const std::string& folder) {
    // The text is stored as given; an empty folder is refused later, when outputFolder() reads it.
    require({key::OUTPUT_PATH});
    writeState(key::OUTPUT_PATH, folder);
}

// The range is not checked here but by outputSize() on reading.
void StateStore::storeOutputSize(const std::string& size) {
    require({key::OUTPUT_RESOLUTION});
    writeState(key::OUTPUT_RESOLUTION, size);
}

void StateStore::storeStartValues() {
    // Every key must be there before anything is written: writeStates does
    // not add a missing one, and the actions could not work without it.
    for (const char* k : key::ALL) readState(k);
    StateEntries entries = fullWindowEntries();
    // The zoom choice is not among the values written, so it keeps what the file had.
    entries.insert(entries.begin(), {{key::OUTPUT_PATH, "output_images"},
                                     {key::CURRENT_SEED, "0.0001"},
                                     {key::OUTPUT_RESOLUTION, "1080"}});
    writeStates(entries);
}

}  // namespace quorvane
