// The explorer: what the program shows and does, apart from any toolkit.
//
// It holds the history of views and reaches the state file only through
// the typed StateStore. Each action takes the filter settings the window's
// check buttons hold and returns what to show (the filtered picture, also
// written as the scratch image, and its view) or why nothing changed; the
// window only paints what it gets and shows the messages. The state file is
// written at the same moments as always: the chosen cell as a zoom starts,
// the view once its picture is ready to be shown, the start values at
// start-up. No Qt here.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <string>
#include <vector>

#include "atlas.hpp"
#include "history.hpp"
#include "new_seeds.hpp"
#include "png_size.hpp"
#include "png_writer.hpp"
#include "render.hpp"
#include "state_store.hpp"
#include "view_texts.hpp"

namespace quorvane {

inline constexpr int resolution = 800;  // the displayed picture, square
inline constexpr double START_SEED = 0.0001;
inline constexpr image_util::SeedView START_VIEW{START_SEED, image_util::FULL_WINDOW};
// Pictures that encode into this many bytes or fewer are too plain to show
// (New Image's judgement, png_size.hpp, which the candidate sheet and the
// atlas of seeds make too).
using image_util::PLAIN_PICTURE_BYTES;
static_assert(resolution == image_util::NEW_IMAGE_SIZE, "New Image judges the pictures it shows");
static_assert(image_util::ATLAS_PICTURE_SIZE == resolution, "the atlas judges pictures as New Image shows them");

// The filter settings of the two check buttons.
struct Filters {
    bool grid = true;
    bool threshold = false;
};

// What an action leaves on screen: the picture, as written to the scratch
// image, and the view it shows.
// With a palette chosen, `luminance` holds each pixel's luminance
// (palette.hpp) of the picture as drawn, thresholded when asked and before
// the palette and the grid, so that the palette can be turned on screen
// without rendering again; empty without a palette.
struct Shown {
    image_util::Picture picture;
    image_util::SeedView view;
    bool newSeed = false;  // the seed (and so the seed label) changed
    std::vector<std::uint8_t> luminance;
};

// A step the explorer could not take, and why: shown as information, and
// nothing changed.
struct Refused {
    std::string why;
};

// What a file made from the current view (a save, a movie) is made from,
// read from the state file once, before the long work starts.
struct OutputRequest {
    image_util::View view;  // the current view at the output size
    std::string folder;
    std::string path;   // folder/name
    std::string named;  // the same for messages: absolute, the home as "~" (messagePath)
};

class Explorer {
public:
    Explorer();

    ViewHistory& history() { return history_; }
    const ViewHistory& history() const { return history_; }
    StateStore& store() { return store_; }
    const StateStore& store() const { return store_; }

    // Draws seeds until one gives a picture that is not too plain, over
    // the full window; stores seed and window in one write; a new step.
    Shown newImage(const Filters& filters);

    // Stores `cell` as the chosen cell, then renders that cell of the
    // current window; stores the window and makes it a new step. Refused
    // when the window cannot be divided any further. Throws
    // std::runtime_error naming the file and key of a bad state value.
    std::variant<Shown, Refused> zoom(int cell, const Filters& filters);

    // The same for the cell the state file holds as the chosen cell (a
    // value outside 0 to 8 is an error naming the key).
    std::variant<Shown, Refused> zoomIntoStoredCell(const Filters& filters);

    // The current view again with new filter settings; nothing stored but
    // the (same) window, no new step.
    Shown redraw(const Filters& filters);

    // The step before (after) the current one, seed and window stored in
    // one write. Refused when there is none.
    std::variant<Shown, Refused> back(const Filters& filters);
    std::variant<Shown, Refused> forward(const Filters& filters);

    // Shows `view` (checked by the view rule where it entered) as a new step.
    Shown goTo(const image_util::SeedView& view, const Filters& filters);

    // Makes `view`, reached by live navigation (the same seed), a new step,
    // stored as a zoom stores its window. `exact` is its unfiltered display
    // picture when the frame on screen was one (thresholded or not: the
    // filters apply again), else it is rendered here. Either way the shared
    // generator is left as a render of the seed leaves it.
    Shown settle(const image_util::SeedView& view, std::optional<image_util::Picture> exact, const Filters& filters);

    // The current view: the seed and window the state file holds, with the
    // genome of the bred tree on screen. The state file holds only a bred
    // tree's leftmost seed, so the genome is kept here, beside it, from the
    // view last shown with a seed of its own (New Image, Back, Forward, a
    // view gone to); zooms, live navigation and redraws keep it. A seed in
    // the state file other than the genome's (the file edited by hand)
    // names a plain seed's tree. Every action that works on the picture on
    // screen starts from this view. Throws as StateStore::view does.
    image_util::SeedView currentView() const;

    // The palette chosen (its text, palette.hpp; empty: colours as drawn)
    // and its cycle offset. Like the check buttons' filters, it stays while
    // the views change: every view shown from now on (New Image, zooms,
    // live navigation, Back and Forward) is shown through it, and
    // currentView() carries it. A view gone to (Go to, paste, open) brings
    // its own palette, or none. Throws as paletteFromText and checkCycle
    // do; then nothing changes.
    void choosePalette(const std::string& text, double cycle = 0);
    const std::string& palette() const { return palette_; }
    double cycle() const { return cycle_; }

    // The file `<name><suffix>` in the output folder (see pictureFileStem):
    // the current view at the output size, in `style`.
    OutputRequest output(const std::string& suffix, image_util::RenderStyle style = {}) const;

private:
    Shown show(const image_util::SeedView& view, const Filters& filters, bool storeSeed);
    std::variant<Shown, Refused> zoomInto(int cell, const Filters& filters);
    std::variant<Shown, Refused> step(const image_util::SeedView* to, const char* nothing,
                                      void (ViewHistory::*move)(), const Filters& filters);

    // `view` through the palette chosen.
    image_util::SeedView withPalette(image_util::SeedView view) const;

    // Shows `view` with its genome from now on.
    void keepGenome(const image_util::SeedView& view);

    ViewHistory history_{START_VIEW};
    StateStore store_;
    // The genome of the tree on screen (empty: a plain seed's tree) and
    // the leftmost seed it was stored with.
    std::string genome_;
    double genomeSeed_ = 0;
    std::string palette_;
    double cycle_ = 0;
};

// The name a saved picture of `view` is given, before its suffix: a plain
// seed's NumberText, as always; for a bred tree its canonical genome text
// made a file name by image_util::bredFileStem (readable, never the same
// for two genomes, within 100 characters with its suffix).
// A view with a palette adds "-palette" and its number ("-palette7"), or
// for colours of a file "-palette-" and the 8 hex digits of the FNV-1a
// hash of its text; then "-cycle" and the offset when it is not 0
// ("62.9-palette7-cycle0.25"): a picture in a palette never takes the
// name of the picture as drawn. A bred tree's name is then cut shorter
// (bredFileStem's rule, at fewer characters), so that every stem, palette
// and all, stays within BRED_STEM_MAX characters and so within 100 with a
// suffix such as "-x4.png"; no two trees, palettes or cycle offsets share
// a stem. Never fails.
inline constexpr std::size_t BRED_STEM_MAX = image_util::BRED_STEM_MAX;
std::string pictureFileStem(const image_util::SeedView& view);

// Renders `view` (seed, window, size, thresholding, supersampling) strip
// by strip on the writer's workers (writePngParallel) and writes it to
// `path` as a PNG file holding the view's text chunks (viewTexts), telling
// `progress` the rows done as they are: the picture file of Save Image, Shift+S and the command-line
// renderer alike. Re-seeds `rng` from the seed. Throws std::runtime_error
// naming `path` and the system's reason when it cannot be written
// (no file is left at `path` then),
// image_util::Cancelled when `progress` asks to stop, std::bad_alloc when
// out of memory.
// A picture that is not square (view.height set) is view.width() x
// view.rows() pixels, its window widened as picture_shape.hpp says; a
// `resolution` with pixels per metre adds a pHYs chunk.
void writeViewPicture(const std::string& path, const image_util::View& view, image_util::Mt19937& rng,
                      const image_util::Progress& progress, image_util::PngResolution resolution = {});
// The same into the open file `fd` (a pipe, standard output), which is
// written from where it stands and never closed; `name` stands for it in
// errors.
void writeViewPicture(int fd, const std::string& name, const image_util::View& view, image_util::Mt19937& rng,
                      const image_util::Progress& progress, image_util::PngResolution resolution = {});

// The number of times the full window was divided by three to give
// `window`, from the larger of its extents; -1 when that is not a positive
// finite number.
int zoomDepth(const image_util::ZoomWindow& window);

}  // namespace quorvane
