// Static web sites of views: a gallery and a deep-zoom map of each view,
// opened from disk (file://) or from any static web server, offline, with
// no server code. Leaflet (Debian's libjs-leaflet) is copied into the site.
//
// Layout of the site folder DIR:
//
//     DIR/index.html               every view as a SITE_THUMB_SIZE-square
//                                  thumbnail with its text, a button that
//                                  copies the text and its quorvane:// link
//                                  (view_link.hpp)
//     DIR/site.css, DIR/site.js    what every page shares
//     DIR/leaflet/                 Leaflet's script, style and images
//     DIR/views/NAME/index.html    the view's page: its deep-zoom map
//     DIR/views/NAME/thumb.png     the view at SITE_THUMB_SIZE
//     DIR/views/NAME/tiles.json    every tile's view text (see below)
//     DIR/views/NAME/tiles/Z/X/Y.png
//
// NAME is "v-" and the 16 hex digits of the FNV-1a 64 hash of the view's
// text (siteViewName), so a view keeps its folder whatever list it comes in.
//
// The tile pyramid of a view has levels 0 to L. At level z the view's
// window is cut into 2^z x 2^z equal parts; tile (z, x, y) is part x
// counting columns and y counting rows from the window's first corner,
// rendered at SITE_TILE_SIZE x SITE_TILE_SIZE: its own view (tileView),
// so zooming in shows detail computed at that scale, never an enlargement.
// Every picture of a site is exactly the file `quorvane-render --view TEXT
// --size N` writes for its view text, text chunks and all. tiles.json is
//
//     {"view": "TEXT", "levels": L, "tileSize": 256,
//      "tiles": {"0/0/0": "TEXT", "1/0/0": "TEXT", ...}}
//
// with the keys "Z/X/Y" of every tile's file, level by level, row by row.
// The pages load no JSON (browsers refuse that from file://): what a page
// needs is written into it.
//
// Writing: the pictures are rendered in parallel on the program's worker
// pool, each through writeReplacing, so an interrupted run leaves only
// whole files; the pages and tiles.json are written after a view's
// pictures, index.html last. A run into a folder that already holds part
// of the same site renders only what is missing: a picture already there
// is kept when it is a complete PNG (the CRC of every chunk checked, up to
// IEND) of the right size whose text chunks are exactly those of its view,
// so a tile cut short, damaged or of another view is rendered again.
#pragma once

#include <string>
#include <vector>

#include "atlas.hpp"
#include "progress.hpp"
#include "view_texts.hpp"

namespace image_util {

inline constexpr int SITE_TILE_SIZE = 256;
inline constexpr int SITE_THUMB_SIZE = 200;
inline constexpr int SITE_DEFAULT_LEVELS = 5;
inline constexpr int SITE_MAX_LEVELS = 12;
// Where Debian's libjs-leaflet puts Leaflet.
inline constexpr const char* SITE_LEAFLET_DIR = "/usr/share/javascript/leaflet";

// The window of part (x, y) of `window` cut into 2^z x 2^z equal parts.
// Neighbouring parts share their edges exactly, and the outer edges are
// the window's own. Never fails for 0 <= z <= 30 and x, y within range.
ZoomWindow tileWindow(const ZoomWindow& window, int z, int x, int y);

// The view of tile (z, x, y) of `view`: its tree, tileWindow's window.
SeedView tileView(const SeedView& view, int z, int x, int y);

// Tiles in levels 0 to `levels`: (4^(levels+1) - 1) / 3.
long long pyramidTiles(int levels);

// The folder name of a view in a site (see above).
std::string siteViewName(const SeedView& view);

// What a run of writeSite did.
struct SiteRun {
    long long rendered = 0, kept = 0;  // pictures (tiles and thumbnails)
};

// The views of SOURCE for a site: a kept library (its folder or its list,
// kept_library.hpp) or a list of view texts (view_list.hpp), each view
// once, in the list's order. Throws std::runtime_error (FileError from the
// list) naming SOURCE and the reason: it cannot be read, is damaged, or
// holds no views.
std::vector<SeedView> readSiteSource(const std::string& source);

// Writes the site of `views` with levels 0 to `levels` into the folder
// `dir` (made when missing), Leaflet copied from `leafletDir`. `progress`
// counts pictures, kept ones included. Throws std::invalid_argument for
// no views or levels outside 0 to SITE_MAX_LEVELS, before writing
// anything; std::runtime_error naming the file or folder and the reason
// when one cannot be made, read or written; Cancelled when `progress`
// asks to stop. Whatever is thrown, every file in `dir` is whole.
SiteRun writeSite(const std::string& dir, const std::vector<SeedView>& views, int levels,
                  const std::string& leafletDir = SITE_LEAFLET_DIR, const Progress& progress = {});

// ---------------------------------------------------------------------------
// The map of an atlas (atlas.hpp): every seed of an atlas folder in one
// mosaic, ordered by seed, with its own pyramid, and a page for each seed.
//
//     DIR/index.html                the map: the mosaic, a control that
//                                   colours the cells by the atlas's
//                                   measures, a box to go to a seed; hover
//                                   shows a seed and its measures, a click
//                                   opens its page
//     DIR/atlas.js                  the seeds and their measures
//     DIR/mosaic/Z/X/Y.png          the mosaic's tiles
//     DIR/views/NAME/...            each seed's view page, as above
//
// The mosaic has C = ceil(sqrt(N)) columns of cells, seeds in order row by
// row; at its deepest level D a cell is ATLAS_CELL pixels, D the least
// level whose 2^D tiles a side hold every column and row. At level z a
// cell is ATLAS_CELL·2^(z-D) pixels: down to ATLAS_RENDERED_CELL it is the
// seed's picture of the full window rendered at that size (the file
// `quorvane-render --seed SEED --size S` holds those pixels); below it is
// the seed's mean colour from the atlas, and where a pixel holds several
// cells their rounded mean. Each mosaic tile stands alone, so the pyramid
// can be made in blocks on several machines (SiteBlock).

inline constexpr int ATLAS_CELL = 64;
inline constexpr int ATLAS_RENDERED_CELL = 8;
// The levels of each seed's own pyramid when --levels is not given.
inline constexpr int ATLAS_DEFAULT_LEVELS = 2;

// True when `path` is an atlas folder: it holds atlas.csv or seeds_*.csv
// and no kept.txt.
bool isAtlasFolder(const std::string& path);

// The seeds of the atlas folder `folder`, in seed order, each once: from
// atlas.csv when there is one, else from every seeds_*.csv. Throws
// std::runtime_error naming the file and the reason: it cannot be read,
// its first line is not the atlas's header, a line (by number) is not a
// line the atlas writes, or there are no seeds.
std::vector<SeedJudgement> readAtlasSeeds(const std::string& folder);

struct AtlasMapLayout {
    long long seeds = 0;
    int columns = 0, rows = 0;
    int deepest = 0;  // D
    // Tiles of level z along each side that hold any cell.
    int tilesAcross(int z) const;
    int tilesDown(int z) const;
};
AtlasMapLayout atlasMapLayout(long long seeds);

// Part `index` of `count` of the pictures of a site (mosaic tiles first,
// then each seed's pictures), for one machine of several; {0, 1} is all
// of them, and the pages too.
struct SiteBlock {
    long long index = 0, count = 1;
};

// Writes the atlas map of `seeds` into `dir` (see above), each seed's view
// page with levels 0 to `levels`. With a block of several, renders only
// that block's pictures and writes no page: the run without a block then
// keeps them and writes the rest. Throws as writeSite does, and
// std::invalid_argument for a block outside its count.
SiteRun writeAtlasSite(const std::string& dir, const std::vector<SeedJudgement>& seeds, int levels,
                       const std::string& leafletDir = SITE_LEAFLET_DIR, SiteBlock block = {},
                       const Progress& progress = {});

}  // namespace image_util
