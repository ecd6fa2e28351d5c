// The state file's values as the program uses them: typed, checked, and
// each key named once (state_file.hpp's `key` names). Every reader reads
// the file when called, so a file edited by hand is read in its edited form
// by the next action; nothing here caches a value. No Qt here.
#pragma once

#include <string>

#include "geometry.hpp"
#include "view_texts.hpp"

namespace quorvane {

class StateStore {
public:
    // The current seed. Throws std::runtime_error naming the file, the key,
    // the text and the reason when it is missing or not a finite number
    // above 0.
    double seed() const;

    // The current window under the one view rule (view_texts.hpp). Throws
    // std::runtime_error naming the file and the key when a value is
    // missing or not a number, or the window's span is not finite.
    image_util::ZoomWindow window() const;

    // seed() and window().
    image_util::SeedView view() const;

    // The output folder. Throws std::runtime_error naming the file and the
    // key when it is missing or empty.
    std::string outputFolder() const;

    // The confirmed output size, 1 to image_util::MAX_PICTURE_SIZE. Throws
    // std::runtime_error naming the file, the key and the reason.
    int outputSize() const;

    // The chosen zoom cell, 0 to 8. Throws std::runtime_error naming the
    // file, the key and the reason.
    int cell() const;

    // Throws std::runtime_error naming the key when a key a view write
    // needs (the seed and the four window keys) has no line; writeStates
    // would leave such a file as it is, so actions check before changing
    // anything.
    void requireViewKeys() const;

    // Stores `window` as the current window, with `seed` in the same write
    // when given. Refuses (throws std::logic_error) a view that breaks the
    // view rule, so that no action ever writes a non-finite number.
    void storeWindow(const image_util::ZoomWindow& window);
    void storeView(const image_util::SeedView& view);
    // New Image's write: `seed` and the full window as resetZoom writes it
    // ("0", "0", "9", "9"), in one write.
    void storeNewSeed(double seed);

    // The chosen zoom cell, 0 to 8. Throws std::runtime_error naming the
    // key when it has no line (then nothing is written).
    void storeCell(int cell);

    // The output folder as the folder chooser returned it, and the output
    // size as the size list shows it. Throw std::runtime_error naming the
    // key when it has no line (then nothing is written).
    void storeOutputFolder(const std::string& folder);
    void storeOutputSize(const std::string& size);

    // The start values: output folder "output_images", seed 0.0001, size
    // 1080, the full window, in one write after checking that all eight
    // keys are there (throws naming the missing one; nothing written).
    void storeStartValues();
};

}  // namespace quorvane
