#include "engine.hpp"
#include "explorer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "expr_tree.hpp"
#include "filters.hpp"
#include "home.hpp"
#include "navigation.hpp"
#include "number_text.hpp"
#include "palette.hpp"
#include "png_file.hpp"
#include "png_size.hpp"
#include "poster_export.hpp"
#include "random.hpp"
#include "subdivide.hpp"
#include "supersample.hpp"

namespace quorvane {

namespace {

// Rows per compressed strip of the scratch image: two strips, one for each
// core. Plainness is judged before the file is written, so the file's
// layout is free.
constexpr int SCRATCH_STRIP_ROWS = resolution / 2;

// Renders `view` (its seed's tree, or its genome's) at display size, in
// memory.
image_util::Picture renderDisplay(const image_util::SeedView& view) {
    return image_util::engineRender(view, resolution, resolution, image_util::sharedGenerator());
}

// Applies the filters to the picture in memory (the pixels the file filters
// give) and writes it as the scratch image, once. Throws std::runtime_error
// naming the file when it cannot be written.
// A palette maps the picture after thresholding and before the grid; the
// luminance it maps from is kept in `luminance` (palette.hpp).
void filterAndWriteScratch(const Filters& filters, const image_util::SeedView& view, image_util::Picture& picture,
                           std::vector<std::uint8_t>& luminance) {
    if (filters.threshold) thresholdInMemory(picture);
    luminance.clear();
    if (!view.palette.empty()) {
        const std::size_t pixels = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
        luminance.resize(pixels);
        image_util::luminancePlane(picture.rgb.data(), pixels, luminance.data());
        image_util::mapLuminance(image_util::paletteFromText(view.palette).gradient,
                                 image_util::cycleStep(view.cycle), luminance.data(), pixels, picture.rgb.data());
    }
    if (filters.grid) drawLineGridInMemory(picture);
    const std::size_t stride = static_cast<std::size_t>(picture.width) * 3;
    image_util::writePngBands(
        SCRATCH_IMAGE, picture.width, picture.height,
        [&](int y0, int y1, std::uint8_t* rgb) {
            std::memcpy(rgb, picture.rgb.data() + stride * static_cast<std::size_t>(y0),
                        stride * static_cast<std::size_t>(y1 - y0));
        },
        {}, {}, SCRATCH_STRIP_ROWS);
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

}  // namespace

int zoomDepth(const image_util::ZoomWindow& window) {
    const double extent = std::max(std::fabs(window.second.row - window.first.row),
                                   std::fabs(window.second.col - window.first.col));
    if (!(extent > 0) || !std::isfinite(extent)) return -1;
    return static_cast<int>(std::lround(std::log(9.0 / extent) / std::log(3.0)));
}

Explorer::Explorer() = default;

image_util::SeedView Explorer::currentView() const {
    image_util::SeedView view = store_.view();
    if (!genome_.empty() && view.seed == genomeSeed_) view.genome = genome_;
    view.palette = palette_;
    view.cycle = cycle_;
    return view;
}

void Explorer::choosePalette(const std::string& text, double cycle) {
    image_util::checkCycle(cycle, "cycle");
    const std::string canonical = image_util::paletteFromText(text).text;
    palette_ = canonical;
    cycle_ = canonical.empty() ? 0 : cycle;
}

image_util::SeedView Explorer::withPalette(image_util::SeedView view) const {
    view.palette = palette_;
    view.cycle = cycle_;
    return view;
}

void Explorer::keepGenome(const image_util::SeedView& view) {
    genome_ = view.genome;
    genomeSeed_ = view.seed;
}

Shown Explorer::show(const image_util::SeedView& seen, const Filters& filters, bool storeSeed) {
    const image_util::SeedView view = withPalette(seen);
    Shown shown{renderDisplay(view), view, storeSeed, {}};
    filterAndWriteScratch(filters, view, shown.picture, shown.luminance);
    // Stored only once the picture is ready, so that what is shown always
    // matches the state file.
    if (storeSeed)
        store_.storeView(view);
    else
        store_.storeWindow(view.window);
    keepGenome(view);
    return shown;
}

Shown Explorer::newImage(const Filters& filters) {
    store_.requireViewKeys();
    image_util::Mt19937& rng = image_util::sharedGenerator();
    const image_util::ZoomWindow window = image_util::FULL_WINDOW;
    // A picture is too plain when its unfiltered PNG file would be
    // PLAIN_PICTURE_BYTES or smaller, the same judgement as check_size
    // makes of the file, made without writing it.
    double seed = image_util::drawNewSeed(rng);
    image_util::Picture rendered = renderDisplay({seed, window});
    while (image_util::isPlainPicture(rendered)) {
        seed = image_util::drawNewSeed(rng);
        rendered = renderDisplay({seed, window});
    }
    Shown shown{std::move(rendered), withPalette({seed, window}), true, {}};
    filterAndWriteScratch(filters, shown.view, shown.picture, shown.luminance);
    // The seed and the full window are stored together, and only for a
    // picture that is ready to be shown; the window as resetZoom writes it.
    store_.storeNewSeed(seed);
    keepGenome(shown.view);
    history_.push(shown.view);
    return shown;
}

std::variant<Shown, Refused> Explorer::zoom(int cell, const Filters& filters) {
    store_.storeCell(cell);
    return zoomInto(cell, filters);
}

std::variant<Shown, Refused> Explorer::zoomIntoStoredCell(const Filters& filters) {
    return zoomInto(store_.cell(), filters);
}

std::variant<Shown, Refused> Explorer::zoomInto(int cell, const Filters& filters) {
    image_util::SeedView view = currentView();
    const image_util::ZoomWindow current = view.window;
    const image_util::ZoomWindow target = image_util::make9Grid(current.first, current.second)[static_cast<std::size_t>(cell)];
    if (cannotDivide(current, target))
        return Refused{image_util::CANNOT_ZOOM_FURTHER};
    view.window = target;
    Shown shown = show(view, filters, false);
    history_.push(shown.view);
    return shown;
}

Shown Explorer::redraw(const Filters& filters) { return show(currentView(), filters, false); }

std::variant<Shown, Refused> Explorer::step(const image_util::SeedView* to, const char* nothing,
                                            void (ViewHistory::*move)(), const Filters& filters) {
    if (!to) return Refused{nothing};
    store_.requireViewKeys();
    Shown shown = show(*to, filters, true);
    (history_.*move)();
    return shown;
}

std::variant<Shown, Refused> Explorer::back(const Filters& filters) {
    return step(history_.previous(), "Nothing to go back to", &ViewHistory::goBack, filters);
}

std::variant<Shown, Refused> Explorer::forward(const Filters& filters) {
    return step(history_.next(), "Nothing to go forward to", &ViewHistory::goForward, filters);
}

Shown Explorer::goTo(const image_util::SeedView& view, const Filters& filters) {
    store_.requireViewKeys();
    image_util::checkCycle(view.cycle, "cycle");
    const std::string palette = image_util::paletteFromText(view.palette).text;
    const std::string before = palette_;
    const double cycleBefore = cycle_;
    palette_ = palette;
    cycle_ = palette.empty() ? 0 : view.cycle;
    Shown shown;
    try {
        shown = show(view, filters, true);
    } catch (...) {
        palette_ = before;
        cycle_ = cycleBefore;
        throw;
    }
    history_.push(shown.view);
    return shown;
}

Shown Explorer::settle(const image_util::SeedView& reached, std::optional<image_util::Picture> exact,
                       const Filters& filters) {
    store_.requireViewKeys();
    const image_util::SeedView view = withPalette(reached);
    image_util::Picture picture;
    // A frame in a palette has been mapped already: the picture as drawn
    // is rendered again, so that its luminance is kept.
    if (view.palette.empty() && exact && exact->width == resolution && exact->height == resolution) {
        // The generator is left as any render of the view leaves it.
        image_util::growTree(view.seed, image_util::sharedGenerator());
        picture = std::move(*exact);
    } else {
        picture = renderDisplay(view);
    }
    Shown shown{std::move(picture), view, false, {}};
    filterAndWriteScratch(filters, view, shown.picture, shown.luminance);
    store_.storeWindow(view.window);
    keepGenome(view);
    history_.push(view);
    return shown;
}

OutputRequest Explorer::output(const std::string& suffix, image_util::RenderStyle style) const {
    OutputRequest out;
    out.view = image_util::View(currentView(), store_.outputSize(), style);
    out.folder = store_.outputFolder();
    const std::string name = pictureFileStem(out.view) + suffix;
    out.path = out.folder + "/" + name;
    // Messages name the whole folder: where the file went is always seen.
    out.named = messagePath(out.path);
    return out;
}

std::string pictureFileStem(const image_util::SeedView& view) {
    // The palette's part first: the tree's name is cut shorter to leave it
    // room, so that the whole stem stays within BRED_STEM_MAX characters.
    // A palette number has at most 19 digits and a NumberText at most 23
    // characters, so the palette's part is at most 56 and the tree keeps at
    // least 34 (a readable start, "@" and the hash of its genome). A plain
    // seed's NumberText (at most 23) always fits beside it.
    std::string palette;
    if (!view.palette.empty()) {
        if (view.palette.find('.') == std::string::npos) {
            palette = "-palette" + view.palette;
        } else {
            char hash[9];
            std::snprintf(hash, sizeof hash, "%08llx",
                          static_cast<unsigned long long>(fnv1a64(view.palette) & 0xffffffffu));
            palette = std::string("-palette-") + hash;
        }
        if (view.cycle != 0) palette += "-cycle" + image_util::NumberText(view.cycle);
    }
    if (view.genome.empty()) return image_util::NumberText(view.seed) + palette;
    const std::size_t room = BRED_STEM_MAX > palette.size() ? BRED_STEM_MAX - palette.size() : 0;
    return image_util::bredFileStem(view.genome, room) + palette;
}

void writeViewPicture(const std::string& path, const image_util::View& view, image_util::Mt19937& rng,
                      const image_util::Progress& progress, image_util::PngResolution resolution) {
    // The parallel writer: every worker computes and compresses a strip of
    // its own; the bytes are those of writePngBands.
    image_util::writePngParallel(
        path, view.width(), view.rows(),
        image_util::viewRows(view, view.width(), view.rows(), view.style, rng), image_util::viewTexts(view),
        progress, {}, resolution);
}

void writeViewPicture(int fd, const std::string& name, const image_util::View& view, image_util::Mt19937& rng,
                      const image_util::Progress& progress, image_util::PngResolution resolution) {
    image_util::writePngBands(fd, name, view.width(), view.rows(),
                              image_util::viewBands(view, view.width(), view.rows(), view.style, rng),
                              image_util::viewTexts(view),
                              resolution, progress);
}

}  // namespace quorvane
