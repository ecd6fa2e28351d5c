/*
 * Writes static web sites that show rendered views as zoomable Leaflet maps, either one page for
 * each view of a list or, for an atlas, one mosaic map whose cells lead to the pages of its seeds.
 * Both writers first check their arguments and read Leaflet, then make folders, render pictures on
 * several threads, and write the pages that point to them last, with index.html at the end.
 * Pictures are numbered in one row from 0, and a picture's number alone tells its view, level,
 * column and row, so threads, and separate runs that each take a block, can share the work without
 * talking to each other. A picture found complete is kept, so an interrupted run can be started
 * again. The scripts held here as strings rely on the folder names, tile paths and data fields
 * that the C++ functions write, so the two sides must change together.
 */
#include "site.hpp"


#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "breeding.hpp"
#include "engine.hpp"
#include "file_output.hpp"
#include "kept_library.hpp"
#include "line_reader.hpp"
#include "number_text.hpp"
#include "palette.hpp"
#include "png_file.hpp"
#include "png_reader.hpp"
#include "replace_file.hpp"
#include "view_link.hpp"
#include "view_list.hpp"
#include "worker_pool.hpp"

namespace image_util {

namespace fs = std::filesystem;

namespace {

// a + (b - a)·t, exactly a at t = 0 and b at t = 1.
double between(double a, double b, double t) {
    // The ends are returned as they are because a + (b - a) can round to something other than b,
    // and the outer tiles must end exactly where the view's window does.
    if (t <= 0) return a;
    if (t >= 1) return b;
    return a + (b - a) * t;
}

// The first tile of level z in a pyramid's numbering: (4^z - 1) / 3.
long long levelStart(int z) { return ((1LL << (2 * z)) - 1) / 3; }

void makeFolder(const fs::path& folder) {
    std::error_code error;
    // Succeeds without an error when the folder is already there, so a second run over the same
    // site passes.
    fs::create_directories(folder, error);
    if (error) throw std::runtime_error(folder.string() + ": cannot make the folder (" + error.message() + ")");
}

// Reads in binary so that the bytes reach the site unchanged. An empty file is refused like an
// unreadable one, since an empty script or style would give pages without a working map.
std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        throw std::runtime_error(path.string() + ": cannot read Leaflet (is libjs-leaflet installed?)");
    if (!in.is_open() || text.empty())
        throw std::runtime_error(path.string() + ": cannot read Leaflet (missing or empty; is libjs-leaflet installed?)");
    return text;
}

// `text` safe between HTML tags and inside quoted attributes.
std::string html(const std::string& text) {
    // A single pass over the input, so the & of an entity just written is not escaped again: a<b&c
    // becomes a&lt;b&amp;c.
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// `text` as a JSON string (view texts are ASCII; anything else is escaped).
std::string json(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative: it would pass for a control
        // character and print as eight hex digits instead of four.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            // The characters <, > and & are escaped below as well, because viewPage puts this text
            // inside a script element, where a literal closing tag would end the script early.
            out += c;
        } else if (u < 0x20 || u >= 0x7f || c == '<' || c == '>' || c == '&') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Leaflet needs a map element with a height of its own. The view-page rules give it one: the body
// is a column as high as the window, and #map takes what the header leaves. The pixelated rules
// keep enlarged pixels sharp instead of blurred.
constexpr const char* SITE_CSS = R"(body { font-family: sans-serif; margin: 0; background: #f4f4f4; color: #222; }
header { padding: 8px 12px; background: #fff; border-bottom: 1px solid #ccc; }
header h1 { font-size: 1.2em; margin: 0 0 4px 0; }
code { font-size: 0.9em; word-break: break-all; }
ul.views { list-style: none; margin: 0; padding: 12px; display: flex; flex-wrap: wrap; gap: 12px; }
li.cell { width: 200px; background: #fff; border: 1px solid #ccc; padding: 6px; }
li.cell img { display: block; width: 200px; height: 200px; image-rendering: pixelated; }
li.cell .link { display: block; font-size: 0.75em; word-break: break-all; }
button.copy { font-size: 0.8em; margin: 2px 0; }
body.view-page { display: flex; flex-direction: column; height: 100vh; }
body.view-page #map { flex: 1; background: #333; }
.leaflet-container img.leaflet-tile { image-rendering: pixelated; }
)";

// Copy buttons on every page, and on a view's page its map: Leaflet's
// simple reference system, so that at zoom z one unit is 2^z pixels and
// the 256-pixel tiles of level z are drawn at their own size.
constexpr const char* SITE_JS = R"((function () {
  'use strict';
  function copyByHand(text) {
    var area = document.createElement('textarea');
    area.value = text;
    document.body.appendChild(area);
    area.select();
    try { document.execCommand('copy'); } catch (e) { /* nothing more to try */ }
    document.body.removeChild(area);
  }
  function copied(button) {
    button.textContent = 'Copied';
    setTimeout(function () { button.textContent = 'Copy'; }, 1500);
  }
  document.querySelectorAll('button.copy').forEach(function (button) {
    button.addEventListener('click', function () {
      var text = button.getAttribute('data-text');
      if (navigator.clipboard && window.isSecureContext) {
        navigator.clipboard.writeText(text).then(function () { copied(button); },
                                                  function () { copyByHand(text); copied(button); });
      } else {
        copyByHand(text);
        copied(button);
      }
    });
  });
  var view = window.QUORVANE_VIEW;
  if (view && window.L && document.getElementById('map')) {
    var size = view.tileSize;
    var bounds = L.latLngBounds([[-size, 0], [0, size]]);
    var map = L.map('map', {crs: L.CRS.Simple, minZoom: 0, maxZoom: view.levels, zoomSnap: 1, zoomDelta: 1,
                            maxBounds: bounds.pad(0.5), attributionControl: false});
    L.tileLayer('tiles/{z}/{x}/{y}.png', {tileSize: size, minZoom: 0, maxZoom: view.levels,
                                          maxNativeZoom: view.levels, noWrap: true, bounds: bounds}).addTo(map);
    map.setView([-size / 2, size / 2], 0);
    var level = document.getElementById('level');
    var showLevel = function () { if (level) level.textContent = 'level ' + map.getZoom() + ' of ' + view.levels; };
    map.on('zoomend', showLevel);
    showLevel();
    window.quorvaneMap = map;
  }
})();
)";

// The atlas map: the mosaic's tiles, an overlay that colours the cells by
// a measure, hover, click and the go-to box. A seed's page is found by the
// FNV-1a 64 hash of its view text, as the program names it.
constexpr const char* ATLAS_JS = R"((function () {
  'use strict';
  var atlas = window.QUORVANE_ATLAS;
  if (!atlas || !window.L || !document.getElementById('map')) return;
  var n = atlas.seeds.length, scale = Math.pow(2, atlas.deepest), unit = atlas.cell / scale;
  var bounds = L.latLngBounds([[-atlas.rows * unit, 0], [0, atlas.columns * unit]]);
  // No bounds on panning: a map smaller than the window would be held at
  // its middle, and a seed near an edge could not be centred.
  var map = L.map('map', {crs: L.CRS.Simple, minZoom: 0, maxZoom: atlas.deepest, zoomSnap: 1, zoomDelta: 1,
                          attributionControl: false});
  L.tileLayer('mosaic/{z}/{x}/{y}.png', {tileSize: 256, minZoom: 0, maxZoom: atlas.deepest,
                                         maxNativeZoom: atlas.deepest, noWrap: true, bounds: bounds}).addTo(map);
  map.fitBounds(bounds);

  function cellAt(latlng) {
    var col = Math.floor(latlng.lng / unit), row = Math.floor(-latlng.lat / unit);
    if (col < 0 || row < 0 || col >= atlas.columns) return -1;
    var i = row * atlas.columns + col;
    return i < n ? i : -1;
  }
  function cellCentre(i) {
    return L.latLng(-(Math.floor(i / atlas.columns) + 0.5) * unit, (i % atlas.columns + 0.5) * unit);
  }
  function viewText(i) { return atlas.seeds[i] + atlas.suffix; }
  function fnv(text) {
    var h = 0xcbf29ce484222325n;
    for (var i = 0; i < text.length; ++i) {
      h ^= BigInt(text.charCodeAt(i));
      h = (h * 0x100000001b3n) & 0xffffffffffffffffn;
    }
    return h.toString(16).padStart(16, '0');
  }
  function page(i) { return 'views/v-' + fnv(viewText(i)) + '/index.html'; }
  var measures = {
    plain: function (i) { return atlas.plain.charAt(i) === '1' ? 1 : 0; },
    png_bytes: function (i) { return atlas.png_bytes[i]; },
    entropy_bits: function (i) { return atlas.entropy[i]; },
    brightness: function (i) { return (atlas.mean[3 * i] + atlas.mean[3 * i + 1] + atlas.mean[3 * i + 2]) / 3; }
  };
  function describe(i) {
    return 'seed ' + atlas.seeds[i] + (atlas.plain.charAt(i) === '1' ? ', plain' : '') + ', PNG ' +
           atlas.png_bytes[i] + ' bytes, mean colour ' + atlas.mean[3 * i] + ' ' + atlas.mean[3 * i + 1] + ' ' +
           atlas.mean[3 * i + 2] + ', entropy ' + atlas.entropy[i] + ' bits';
  }
  var info = document.getElementById('info');
  map.on('mousemove', function (e) {
    var i = cellAt(e.latlng);
    info.textContent = i >= 0 ? describe(i) : '';
  });
  map.on('click', function (e) {
    var i = cellAt(e.latlng);
    if (i >= 0) window.location.href = page(i);
  });

  // Colouring: each cell a colour from dark blue (least) to yellow (most).
  var overlay = null;
  function colourBy(name) {
    if (overlay) map.removeLayer(overlay);
    overlay = null;
    var measure = measures[name];
    if (!measure) return;
    var low = Infinity, high = -Infinity;
    for (var i = 0; i < n; ++i) { var v = measure(i); if (v < low) low = v; if (v > high) high = v; }
    var span = high > low ? high - low : 1;
    var Layer = L.GridLayer.extend({
      createTile: function (coords) {
        var tile = document.createElement('canvas');
        tile.width = tile.height = 256;
        var g = tile.getContext('2d'), px = atlas.cell * Math.pow(2, coords.z - atlas.deepest);
        var c0 = Math.max(0, Math.floor(coords.x * 256 / px)), c1 = Math.min(atlas.columns, Math.ceil((coords.x + 1) * 256 / px));
        var r0 = Math.max(0, Math.floor(coords.y * 256 / px)), r1 = Math.min(atlas.rows, Math.ceil((coords.y + 1) * 256 / px));
        for (var r = r0; r < r1; ++r)
          for (var c = c0; c < c1; ++c) {
            var k = r * atlas.columns + c;
            if (k >= n) break;
            var t = (measure(k) - low) / span;
            g.fillStyle = 'rgb(' + Math.round(30 + 225 * t) + ',' + Math.round(40 + 190 * t) + ',' + Math.round(120 - 100 * t) + ')';
            g.fillRect(c * px - coords.x * 256, r * px - coords.y * 256, Math.max(px, 1), Math.max(px, 1));
          }
        return tile;
      }
    });
    overlay = new Layer({tileSize: 256, noWrap: true, bounds: bounds, opacity: 0.75, maxZoom: atlas.deepest});
    overlay.addTo(map);
  }
  document.getElementById('colour').addEventListener('change', function (e) { colourBy(e.target.value); });

  // Go to a seed: the cell of the seed typed, centred at the deepest level.
  var marker = null;
  document.getElementById('goto').addEventListener('submit', function (e) {
    e.preventDefault();
    var text = document.getElementById('goto-seed').value.trim(), wanted = Number(text);
    var lo = 0, hi = n - 1, found = -1;
    while (lo <= hi && text !== '' && isFinite(wanted)) {
      var mid = (lo + hi) >> 1, v = Number(atlas.seeds[mid]);
      if (v === wanted) { found = mid; break; }
      if (v < wanted) lo = mid + 1; else hi = mid - 1;
    }
    if (found < 0) { info.textContent = 'no seed ' + text + ' in this atlas'; return; }
    map.setView(cellCentre(found), atlas.deepest, {animate: false});
    if (marker) map.removeLayer(marker);
    var c = cellCentre(found), h = unit / 2;
    marker = L.rectangle([[c.lat - h, c.lng - h], [c.lat + h, c.lng + h]], {color: '#ff0', weight: 2, fill: false}).addTo(map);
    info.textContent = describe(found);
  });
  window.quorvaneMap = map;
  window.quorvaneAtlas = {cellAt: cellAt, cellCentre: cellCentre, page: page};
})();
)";

// `up` is the relative way from the page to the site's root and goes in unescaped, so it must be a
// plain path such as "../../". The title is escaped here, and callers pass it raw.
std::string pageHead(const std::string& title, const std::string& up, bool leaflet) {
    std::string head = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<link rel=\"icon\" href=\"data:,\">\n<title>" + html(title) + "</title>\n";
    // Leaflet's style comes before site.css, so that at equal weight the site's own rules win. Its
    // script sits in the head, so that window.L exists when the scripts at the end of the body
    // run.
    if (leaflet) head += "<link rel=\"stylesheet\" href=\"" + up + "leaflet/leaflet.css\">\n";
    head += "<link rel=\"stylesheet\" href=\"" + up + "site.css\">\n";
    if (leaflet) head += "<script src=\"" + up + "leaflet/leaflet.js\"></script>\n";
    return head + "</head>\n";
}

// The page lies at views/<name>/index.html, two folders below the root, hence the "../../".
// QUORVANE_VIEW has to be set before site.js is loaded, because that script reads it once, as it
// runs. The same text goes through html() for tags and attributes but through json() inside the
// script.
std::string viewPage(const SeedView& view, int levels) {
    const std::string text = viewText(view), link = viewLink(view);
    return pageHead(text + " - Quorvane", "../../", true) +
           "<body class=\"view-page\">\n<header>\n<a href=\"../../index.html\">All views</a>\n"
           "<code id=\"view-text\">" + html(text) + "</code>\n"
           "<button class=\"copy\" data-text=\"" + html(text) + "\">Copy</button>\n"
           "<a class=\"link\" href=\"" + html(link) + "\">" + html(link) + "</a>\n"
           "<span id=\"level\"></span>\n"
           "<a href=\"tiles.json\">tiles.json</a>\n</header>\n<div id=\"map\"></div>\n"
           "<script>window.QUORVANE_VIEW = {\"view\": " + json(text) + ", \"levels\": " + std::to_string(levels) +
           ", \"tileSize\": " + std::to_string(SITE_TILE_SIZE) + "};</script>\n"
           "<script src=\"../../site.js\"></script>\n</body>\n</html>\n";
}

// Lists the views in the order given. The page loads no Leaflet, so site.js only wires up the copy
// buttons here.
std::string indexPage(const std::vector<SeedView>& views) {
    std::string page = pageHead("Quorvane views", "", false) +
                       "<body>\n<header>\n<h1>Quorvane views</h1>\n<p>" + std::to_string(views.size()) +
                       (views.size() == 1 ? " view" : " views") +
                       ". Open one to zoom into it; a quorvane:// link opens it in Quorvane.</p>\n</header>\n"
                       "<ul class=\"views\">\n";
    for (const SeedView& view : views) {
        // Escaped once here, then used both as element text and as attribute values, so nothing
        // below may escape it again. The folder name is "v-" and hex digits and needs no escaping.
        const std::string text = html(viewText(view)), link = html(viewLink(view));
        const std::string folder = "views/" + siteViewName(view) + "/";
        page += "<li class=\"cell\">\n<a class=\"open\" href=\"" + folder + "index.html\"><img src=\"" + folder +
                "thumb.png\" width=\"200\" height=\"200\" alt=\"" + text + "\"></a>\n<code class=\"text\">" + text +
                "</code>\n<button class=\"copy\" data-text=\"" + text + "\">Copy</button>\n<a class=\"link\" href=\"" +
                link + "\">" + link + "</a>\n</li>\n";
    }
    return page + "</ul>\n<script src=\"site.js\"></script>\n</body>\n</html>\n";
}

// Writes tiles.json of `view` (see site.hpp) to `path`, a level at a time.
void writeTilesJson(const std::string& path, const SeedView& view, int levels) {
    // The two callbacks nest: writeReplacing names the path to write as `where`, and writeFile
    // opens it and hands over the output. Everything must therefore go to `where`, not to `path`.
    writeReplacing(path, [&](const std::string& where) {
        writeFile(where, [&](FileOutput& out) {
            std::string text = "{\"view\": " + json(viewText(view)) + ", \"levels\": " + std::to_string(levels) +
                               ", \"tileSize\": " + std::to_string(SITE_TILE_SIZE) + ",\n \"tiles\": {";
            bool first = true;
            // Writes out what has gathered and empties the buffer, so that a deep pyramid's list
            // is never held in memory whole.
            const auto flush = [&] {
                out.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
                text.clear();
            };
            // Keys are z/x/y like the tile paths, but x runs fastest. Level 1 gives 1/0/0, 1/1/0,
            // 1/0/1, 1/1/1, the same order in which viewPicture numbers the tiles.
            for (int z = 0; z <= levels; ++z) {
                const int n = 1 << z;
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x) {
                        // The separator goes before an entry, not after it, because JSON allows no
                        // comma after the last one.
                        text += first ? "\n  " : ",\n  ";
                        first = false;
                        // Piece by piece: GCC 12 warns falsely of overlaps in one long sum.
                        text += '"';
                        text += std::to_string(z);
                        text += '/';
                        text += std::to_string(x);
                        text += '/';
                        text += std::to_string(y);
                        text += "\": ";
                        text += json(viewText(tileView(view, z, x, y)));
                        // Flushes at 1 MiB (1 << 20 bytes). The size is tested after each entry,
                        // so the buffer goes over that by no more than about one entry.
                        if (text.size() >= (1u << 20)) flush();
                    }
            }
            text += "\n }}\n";
            // Sends the remainder that never reached the flush size, including the closing braces.
            flush();
        }, "cannot write");
    });
}

// Leaflet's files, read from `from` before anything is written: the
// script, its style and its images, by their paths in the site's leaflet
// folder. The script's pointer to a source map that is not copied is left
// out.
std::vector<std::pair<std::string, std::string>> readLeaflet(const fs::path& from) {
    std::vector<std::pair<std::string, std::string>> files;
    std::string script = readWhole(from / "leaflet.js");
    if (const std::size_t map = script.rfind("//# sourceMappingURL="); map != std::string::npos) {
        // The pointer's line goes together with its newline. When no newline follows, the erase
        // runs to the end of the script.
        const std::size_t end = script.find('\n', map);
        script.erase(map, end == std::string::npos ? std::string::npos : end + 1 - map);
    }
    files.emplace_back("leaflet.js", std::move(script));
    files.emplace_back("leaflet.css", readWhole(from / "leaflet.css"));
    std::error_code error;
    // If the folder cannot be opened, the iterator equals the end at once, the loop body never
    // runs, and `error` is reported below. Only .png files directly in the folder are taken, not
    // those in folders under it.
    for (const auto& entry : fs::directory_iterator(from / "images", error))
        if (entry.path().extension() == ".png")
            files.emplace_back("images/" + entry.path().filename().string(), readWhole(entry.path()));
    if (error)
        throw std::runtime_error((from / "images").string() + ": cannot read Leaflet's images (" + error.message() +
                                 "; is libjs-leaflet installed?)");
    return files;
}

}  // namespace

// Level z cuts the window into n = 2^z parts each way. For a window from (0, 0) to (1, 1), tile z
// = 2, x = 1, y = 3 has n = 4 and gets rows 0.75 to 1 and columns 0.25 to 0.5. A tile's far edge
// is computed by the same expression as its neighbour's near edge, so neighbours meet without a
// gap or an overlap.
ZoomWindow tileWindow(const ZoomWindow& window, int z, int x, int y) {
    const double n = static_cast<double>(1LL << z);
    return {{between(window.first.row, window.second.row, y / n), between(window.first.col, window.second.col, x / n)},
            {between(window.first.row, window.second.row, (y + 1) / n),
             between(window.first.col, window.second.col, (x + 1) / n)}};
}

// Works on a copy of the whole view, so the tile keeps its palette and cycle and differs in the
// window alone.
SeedView tileView(const SeedView& view, int z, int x, int y) {
    SeedView tile = view;
    tile.window = tileWindow(view.window, z, x, y);
    return tile;
}

// All tiles of levels 0 to `levels` come before the first tile of the next level, so that level's
// start is the count: for levels = 2, (4^3 - 1) / 3 = 21 = 1 + 4 + 16.
long long pyramidTiles(int levels) { return levelStart(levels + 1); }

// ATLAS_JS builds the same name in the browser to open a seed's page, so the prefix, the hash, the
// lower-case digits and the padding to 16 must stay equal on both sides. Views with equal text
// share a folder.
std::string siteViewName(const SeedView& view) {
    // "v-", 16 digits and the terminator take 19 bytes.
    char name[24];
    std::snprintf(name, sizeof name, "v-%016llx", static_cast<unsigned long long>(fnv1a64(viewText(view))));
    return name;
}

// `source` is either a folder, whose kept list is read, or the list itself. A path that cannot be
// examined counts as a list, so readViewList is the one to deal with it.
std::vector<SeedView> readSiteSource(const std::string& source) {
    std::error_code error;
    const std::string list = fs::is_directory(source, error) ? keptListPath(source) : source;
    const std::vector<SeedView> read = readViewList(list);
    std::vector<SeedView> views;
    std::set<std::string> seen;
    // Keeps the first of views with equal text, in list order. Equal texts mean equal folder
    // names, so a repeat would have two threads writing the same pictures.
    for (const SeedView& view : read)
        if (seen.insert(viewText(view)).second) views.push_back(view);
    if (views.empty()) throw std::runtime_error(list + ": holds no views; a site needs at least one");
    return views;
}

namespace {

// Calls picture(i) for i from 0 to total - 1 on threads of their own, one
// per core; picture(i) returns true when it rendered, false when it kept
// what was there, and is asked to stop through `stop`. Each picture's PNG
// writer shares its strips out over the worker pool, whose workers must
// stay free for it. Throws the first failure, or Cancelled when
// `progress` asks to stop.
void renderAll(long long total, const std::function<bool(long long, const std::atomic<bool>&)>& picture,
               const Progress& progress, SiteRun& run) {
    // `next` hands each index to exactly one thread. `done` counts finished pictures whether
    // rendered or kept, and is what progress and the waiting loop go by.
    std::atomic<long long> next{0}, done{0}, rendered{0}, kept{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex failureMutex;
    const auto work = [&] {
        for (;;) {
            // Looked at before an index is taken, so after a failure or a cancel no thread starts
            // another picture.
            if (stop) return;
            // Runs past `total` at the end, since each thread finishes by drawing one index too
            // many. That is harmless, because the index is checked before it is used.
            const long long i = next++;
            if (i >= total) return;
            try {
                if (picture(i, stop))
                    ++rendered;
                else
                    ++kept;
            } catch (...) {
                // An exception that left a thread's function would end the program, so it is
                // stored for the calling thread. Only the first is kept: later ones may merely
                // come from pictures that were told to stop.
                const std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure) failure = std::current_exception();
                stop = true;
                return;
            }
            ++done;
        }
    };
    // No more threads than pictures, but at least one. A total of 0, as for an empty block of an
    // atlas, starts one thread that returns at once.
    const int threads = static_cast<int>(std::min<long long>(workerThreads(), std::max<long long>(total, 1)));
    bool cancelled = false;
    {
        std::vector<std::thread> renderers;
        // Destroying a std::thread that has not been joined ends the program. Anything thrown
        // while threads are started or by `progress` is therefore caught, and the threads already
        // running are stopped and joined first.
        try {
            for (int t = 0; t < threads; ++t) renderers.emplace_back(work);
            // The calling thread renders nothing. It wakes every 50 ms, so `progress` is called
            // from this thread alone and a cancel is noticed within about that time.
            while (!stop && done < total) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (progress && !progress(done, total)) {
                    cancelled = true;
                    stop = true;
                }
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure) failure = std::current_exception();
            stop = true;
        }
        // After the joins no thread touches the counters or `failure` any more, so they are read
        // below without the lock.
        for (std::thread& t : renderers) t.join();
    }
    run.rendered += rendered;
    run.kept += kept;
    // A cancel wins over a stored failure, because a picture interrupted by the cancel may itself
    // have thrown.
    if (failure && !cancelled) std::rethrow_exception(failure);
    if (cancelled) throw Cancelled();
}

// The folders of the views' pages and tiles, made before anything is
// rendered, so that a folder that cannot be made is told first.
void makeViewFolders(const fs::path& root, const std::vector<SeedView>& views, int levels) {
    // Tiles lie at tiles/z/x/y.png, so level z needs 2^z column folders; levels = 2 makes 1 + 2 +
    // 4 = 7 for a view. viewPicture makes no folders itself and relies on this having run.
    for (const SeedView& view : views) {
        const fs::path folder = root / "views" / siteViewName(view);
        makeFolder(folder);
        removeLeftovers(folder.string());
        for (int z = 0; z <= levels; ++z)
            for (int x = 0; x < (1 << z); ++x) {
                const fs::path column = folder / "tiles" / std::to_string(z) / std::to_string(x);
                makeFolder(column);
                removeLeftovers(column.string());
            }
    }
}

// Leaflet, the shared style and script.
void writeShared(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& leaflet) {
    // Made before the loop because readLeaflet names the images "images/...", and they are written
    // below this folder. Making it also makes the leaflet folder above it.
    makeFolder(root / "leaflet" / "images");
    for (const auto& [name, content] : leaflet) writeReplacing((root / "leaflet" / name).string(), content);
    writeReplacing((root / "site.css").string(), std::string(SITE_CSS));
    writeReplacing((root / "site.js").string(), std::string(SITE_JS));
}

// Picture i of the views' pictures: per view its thumbnail, then its
// tiles level by level, row by row. `tree` gives a view's tree. Returns
// true when it rendered, false when a whole picture of its view was there.
bool viewPicture(const fs::path& root, const std::vector<SeedView>& views, int levels, long long i,
                 const std::function<std::vector<Node>(std::size_t)>& tree, const std::atomic<bool>& stop) {
    // Each view owns a run of perView numbers, the thumbnail at r = 0 and the tiles after it. With
    // levels = 2 a view has 22 pictures, so i = 30 is view 1, r = 8.
    const long long perView = 1 + pyramidTiles(levels);
    const std::size_t v = static_cast<std::size_t>(i / perView);
    const long long r = i % perView;
    const fs::path folder = root / "views" / siteViewName(views[v]);
    // Starts out as the whole view at thumbnail size, which is right for r = 0; the branch below
    // replaces window, size and path for a tile.
    SeedView shown = views[v];
    int size = SITE_THUMB_SIZE;
    fs::path path = folder / "thumb.png";
    if (r > 0) {
        // Continuing with r = 8: t = 7, and since level 2 starts at 5 and level 3 at 21, z = 2.
        // Then k = 2 in a level 4 tiles wide gives x = 2, y = 0, the file tiles/2/2/0.png.
        const long long t = r - 1;
        int z = 0;
        while (levelStart(z + 1) <= t) ++z;
        const long long k = t - levelStart(z);
        const int x = static_cast<int>(k % (1LL << z)), y = static_cast<int>(k / (1LL << z));
        shown = tileView(views[v], z, x, y);
        size = SITE_TILE_SIZE;
        path = folder / "tiles" / std::to_string(z) / std::to_string(x) / (std::to_string(y) + ".png");
    }
    // The texts describe the view and size being drawn and are written into the picture, so a
    // later run can tell from the file what it shows.
    const std::vector<PngText> texts = viewTexts(View{shown, size});
    // Comes before tree(v) is called, so a kept picture costs no growing of a tree. That matters
    // for an atlas, whose trees are grown for each picture.
    if (pngComplete(path.string(), size, size, texts)) return false;
    // The tile's own window is drawn at the tile's size, so a deeper level shows real detail and
    // not an enlarged picture.
    const Program program(tree(v), size, size, widenedWindow(shown.window, size, size));
    // In the view's palette, when it has one, as its picture saved anywhere else.
    const PaletteMapping palette(shown.palette, shown.cycle);
    writeReplacing(path.string(), [&](const std::string& where) {
        writePngBands(
            where, size, size,
            [&](int y0, int y1, std::uint8_t* rgb) {
                // Each band is rendered on the calling renderer thread, which leaves the worker
                // pool to the PNG writer.
                program.renderOnThisThread(y0, y1, rgb);
                // The palette works in place on the band just rendered, so it has to follow the
                // render. The count is in pixels, not bytes: the width times the band's rows.
                palette.apply(rgb, static_cast<std::size_t>(size) * static_cast<std::size_t>(y1 - y0));
            },
            texts, [&](long long, long long) { return !stop.load(); });
    });
    return true;
}

// Called after renderAll has returned without throwing, so pages are written only when their
// pictures are there.
void writeViewPages(const fs::path& root, const std::vector<SeedView>& views, int levels) {
    for (const SeedView& view : views) {
        const fs::path folder = root / "views" / siteViewName(view);
        writeTilesJson((folder / "tiles.json").string(), view, levels);
        writeReplacing((folder / "index.html").string(), viewPage(view, levels));
    }
}

// Must pass before any work with the level, because the folder loops and pyramidTiles shift by it,
// and a shift by a negative number is undefined.
void checkLevels(int levels) {
    if (levels < 0 || levels > SITE_MAX_LEVELS)
        throw std::invalid_argument("levels " + std::to_string(levels) + " is outside 0 to " +
                                    std::to_string(SITE_MAX_LEVELS));
}

}  // namespace

SiteRun writeSite(const std::string& dir, const std::vector<SeedView>& views, int levels,
                  const std::string& leafletDir, const Progress& progress) {
    if (views.empty()) throw std::invalid_argument("a site needs at least one view");
    checkLevels(levels);
    // Read ahead of the first makeFolder, so a missing Leaflet is reported before the target
    // folder is touched.
    const auto leaflet = readLeaflet(leafletDir);
    const fs::path root(dir);
    makeFolder(root);
    removeLeftovers(dir);
    makeViewFolders(root, views, levels);
    writeShared(root, leaflet);

    // The trees, grown once: a bred view's tree takes a while to breed.
    std::vector<std::vector<Node>> trees;
    for (const SeedView& view : views) {
        // A new generator for each view, so that a tree cannot depend on which views came before
        // it in the list.
        Mt19937 rng;
        trees.push_back(viewTree(view, rng));
    }
    // The thumbnail and the pyramid for each view: 3 views with levels = 2 make 3 * (1 + 21) = 66
    // pictures. viewPicture divides by the same 1 + pyramidTiles(levels), so the two must agree.
    const long long total = (1 + pyramidTiles(levels)) * static_cast<long long>(views.size());
    SiteRun run;
    renderAll(total, [&](long long i, const std::atomic<bool>& stop) {
        // The trees are not changed while the threads run, and each call returns a copy, so the
        // renderers can read them without a lock.
        return viewPicture(root, views, levels, i, [&](std::size_t v) { return trees[v]; }, stop);
    }, progress, run);
    writeViewPages(root, views, levels);
    writeReplacing((root / "index.html").string(), indexPage(views));
    // renderAll's loop can end without having reported the full count, so it is reported here. The
    // answer is ignored, as nothing is left to cancel.
    if (progress) progress(total, total);
    return run;
}

// ---------------------------------------------------------------------------
// The atlas map.

int AtlasMapLayout::tilesAcross(int z) const {
    // Counts in pixels of the deepest level, where a tile of level z spans the tile size times
    // 2^(deepest - z), and rounds up. With 64-pixel cells and 256-pixel tiles, 10 columns are 640
    // pixels: 3 tiles at the deepest level, 2 one level up, 1 two levels up.
    const long long pixels = static_cast<long long>(columns) * ATLAS_CELL;
    const long long tile = static_cast<long long>(SITE_TILE_SIZE) << (deepest - z);
    return static_cast<int>((pixels + tile - 1) / tile);
}

int AtlasMapLayout::tilesDown(int z) const {
    const long long pixels = static_cast<long long>(rows) * ATLAS_CELL;
    const long long tile = static_cast<long long>(SITE_TILE_SIZE) << (deepest - z);
    return static_cast<int>((pixels + tile - 1) / tile);
}

// Lays the seeds out row by row in a grid as near to a square as fits, with the last row perhaps
// partly filled. 10 seeds give 4 columns, as 3 * 3 < 10, and (10 + 3) / 4 = 3 rows.
AtlasMapLayout atlasMapLayout(long long seeds) {
    AtlasMapLayout layout;
    layout.seeds = seeds;
    long long c = 1;
    while (c * c < seeds) ++c;
    layout.columns = static_cast<int>(c);
    layout.rows = static_cast<int>((seeds + c - 1) / c);
    // `deepest` grows until a single level 0 tile covers the longer side, so the map always starts
    // as one picture. With 4 cells to a tile, 1000 seeds make 32 columns and 32 rows, and 4 << 3 =
    // 32 gives deepest = 3.
    const long long cellsPerTile = SITE_TILE_SIZE / ATLAS_CELL;
    while ((cellsPerTile << layout.deepest) < std::max<long long>(layout.columns, layout.rows)) ++layout.deepest;
    return layout;
}

// True for a folder that holds atlas.csv or a part named seeds_*.csv. A kept list takes
// precedence: a folder that has one is not an atlas, whatever CSV files lie beside it. Errors
// while looking count as "no".
bool isAtlasFolder(const std::string& path) {
    std::error_code error;
    if (!fs::is_directory(path, error) || fs::exists(keptListPath(path), error)) return false;
    if (fs::exists(fs::path(path) / "atlas.csv", error)) return true;
    for (const auto& entry : fs::directory_iterator(path, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("seeds_", 0) == 0 && entry.path().extension() == ".csv") return true;
    }
    return false;
}

// Takes atlas.csv alone when it is there and otherwise every seeds_*.csv part. The result is in
// ascending order of seed with no seed twice, which the binary search of the go-to box in ATLAS_JS
// depends on.
std::vector<SeedJudgement> readAtlasSeeds(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    if (fs::exists(fs::path(folder) / "atlas.csv", error)) {
        files.push_back((fs::path(folder) / "atlas.csv").string());
    } else {
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("seeds_", 0) == 0 && entry.path().extension() == ".csv") files.push_back(entry.path().string());
        }
        // A folder is listed in no particular order. Sorting by name fixes which part comes first,
        // and so which line is kept when two parts hold the same seed.
        std::sort(files.begin(), files.end());
    }
    LineFormat format;
    format.kind = "an atlas";
    format.items = "seeds";
    // Room for 128 bytes a line, for one line for each possible seed and the header, which is the
    // + 1.
    format.maxBytes = std::size_t{128} * static_cast<std::size_t>(END_SEED_K - FIRST_SEED_K + 1);
    format.maxItems = static_cast<std::size_t>(END_SEED_K - FIRST_SEED_K);
    format.headerLines = 1;
    std::vector<SeedJudgement> seeds;
    for (const std::string& file : files) {
        const std::vector<TextLine> lines = readLines(file, format);
        // The empty test stands first because front() may not be called on an empty vector. Each
        // part must bear the header, not just the first.
        if (lines.empty() || lines.front().text != atlasCsvHeader())
            throw std::runtime_error(file + ": does not start with the atlas's header \"" + atlasCsvHeader() + "\"");
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::string& line = lines[i].text;
            // Stays empty both when parsing throws and when the line is turned down without a
            // throw, so the two cases end in the same message with file and line number.
            std::optional<SeedJudgement> judged;
            try {
                // The seed is the text before the first comma. In a line without one, find gives
                // npos and the whole line is tried as the seed.
                judged = parseAtlasCsvLine(line, parseSeed(line.substr(0, line.find(',')), "seed"));
            } catch (const std::runtime_error&) {
            }
            if (!judged)
                throw std::runtime_error(file + ": line " + std::to_string(lines[i].number) +
                                         ": not a line of an atlas: \"" + shownText(line) + "\"");
            seeds.push_back(*judged);
        }
    }
    // Stable, so among equal seeds the one read first stays first and is the one that unique
    // keeps. unique compares neighbours only and needs this sort before it.
    std::stable_sort(seeds.begin(), seeds.end(),
                     [](const SeedJudgement& a, const SeedJudgement& b) { return a.seed < b.seed; });
    seeds.erase(std::unique(seeds.begin(), seeds.end(),
                            [](const SeedJudgement& a, const SeedJudgement& b) { return a.seed == b.seed; }),
                seeds.end());
    if (seeds.empty()) throw std::runtime_error(folder + ": the atlas holds no seeds; a site needs at least one");
    return seeds;
}

namespace {

// Rounds to the nearest whole number and clamps before narrowing: 127.5 becomes 128, and 256
// becomes 255 where a bare cast to a byte would wrap to 0.
std::uint8_t meanByte(double value) {
    return static_cast<std::uint8_t>(std::clamp<long>(std::lround(value), 0, 255));
}

// The same grey as the #333 behind the map in SITE_CSS, so cells past the last seed blend with the
// space around the mosaic.
constexpr std::uint8_t MOSAIC_BACKGROUND = 0x33;

// The pixels of mosaic tile (z, x, y) (see site.hpp).
std::vector<std::uint8_t> mosaicTile(const std::vector<SeedJudgement>& seeds, const AtlasMapLayout& layout, int z,
                                     int x, int y) {
    constexpr int T = SITE_TILE_SIZE;
    // Filled with the background first; places without a seed are simply skipped below and keep
    // it.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(T) * T * 3, MOSAIC_BACKGROUND);
    // How many levels this tile lies above the deepest. Each level halves a cell, and the cell's
    // size picks one of the three ways of drawing below.
    const int shift = layout.deepest - z;
    const auto seedAt = [&](long long col, long long row) -> const SeedJudgement* {
        // The column must be checked by itself, since a column past the right edge would otherwise
        // yield an index in the next row. A row past the bottom is caught by the test against
        // layout.seeds, which must be the size of `seeds`.
        if (col < 0 || row < 0 || col >= layout.columns) return nullptr;
        const long long i = row * layout.columns + col;
        return i < layout.seeds ? &seeds[static_cast<std::size_t>(i)] : nullptr;
    };
    const auto put = [&](int px, int py, const std::uint8_t* c) {
        std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(py) * T + px) * 3;
        p[0] = c[0];
        p[1] = c[1];
        p[2] = c[2];
    };
    if ((ATLAS_CELL >> shift) >= ATLAS_RENDERED_CELL) {
        // Cells rendered at their size, whole within the tile.
        const int s = ATLAS_CELL >> shift, per = T / s;
        // One buffer serves for all cells of the tile, because each render fills all of its s rows
        // before they are copied.
        std::vector<std::uint8_t> cell(static_cast<std::size_t>(s) * s * 3);
        for (int r = 0; r < per; ++r)
            for (int c = 0; c < per; ++c) {
                // Turns a place within the tile into a cell of the whole atlas: with per = 8, tile
                // x = 1 and c = 2 mean column 10.
                const SeedJudgement* seed = seedAt(static_cast<long long>(x) * per + c, static_cast<long long>(y) * per + r);
                if (!seed) continue;
                // The seed's tree is grown anew for each tile that shows it, with a generator of
                // its own, so a cell looks the same whatever its neighbours are.
                Mt19937 rng;
                const Program program(viewTree(SeedView{seed->seed}, rng), s, s, widenedWindow(FULL_WINDOW, s, s));
                program.renderOnThisThread(0, s, cell.data());
                // Copied row by row because the rows of a cell lie s pixels apart in `cell` but T
                // pixels apart in the tile.
                for (int row = 0; row < s; ++row)
                    std::copy_n(cell.data() + static_cast<std::size_t>(row) * s * 3, s * 3,
                                rgb.data() + (static_cast<std::size_t>(r * s + row) * T + c * s) * 3);
            }
    } else if (shift <= 6) {
        // Cells of a few pixels: their mean colours.
        const int s = ATLAS_CELL >> shift;
        // At least one pixel to a cell here: a cell of 64 = 2^6 pixels shrinks to 64 >> 6 = 1 at
        // shift 6. The limit 6 thus belongs to that cell size and must change with ATLAS_CELL.
        for (int py = 0; py < T; ++py)
            for (int px = 0; px < T; ++px) {
                // The pixel's place in the whole level divided by the cell size gives the cell:
                // with s = 4 and 256-pixel tiles, x = 1 and px = 10 give (256 + 10) / 4 = column
                // 66.
                const SeedJudgement* seed = seedAt((static_cast<long long>(x) * T + px) / s,
                                                   (static_cast<long long>(y) * T + py) / s);
                if (!seed) continue;
                const std::uint8_t c[3] = {meanByte(seed->mean[0]), meanByte(seed->mean[1]), meanByte(seed->mean[2])};
                put(px, py, c);
            }
    } else {
        // Several cells a pixel: the rounded mean of their mean colours.
        const long long k = 1LL << (shift - 6);
        // A pixel stands for a square of k by k cells; at shift 8, k = 4, so it averages up to 16
        // seeds.
        for (int py = 0; py < T; ++py)
            for (int px = 0; px < T; ++px) {
                double sum[3] = {0, 0, 0};
                long long count = 0;
                const long long col0 = (static_cast<long long>(x) * T + px) * k, row0 = (static_cast<long long>(y) * T + py) * k;
                for (long long row = row0; row < row0 + k; ++row)
                    for (long long col = col0; col < col0 + k; ++col)
                        if (const SeedJudgement* seed = seedAt(col, row)) {
                            // Adds the unrounded means, so that rounding happens once, in
                            // meanByte.
                            for (int ch = 0; ch < 3; ++ch) sum[ch] += seed->mean[ch];
                            // Counts only cells that hold a seed, so a pixel at the ragged end of
                            // the atlas averages real colours and is not darkened by empty places.
                            ++count;
                        }
                // No seed under this pixel: it keeps the background, and the division by zero
                // below is avoided.
                if (count == 0) continue;
                const std::uint8_t c[3] = {meanByte(sum[0] / count), meanByte(sum[1] / count), meanByte(sum[2] / count)};
                put(px, py, c);
            }
    }
    return rgb;
}

// Builds atlas.js, a script that sets QUORVANE_ATLAS for ATLAS_JS. Its lists run in parallel:
// entry i of each belongs to cell i of the layout, with three entries to a seed in `mean`. The
// field names are those the script reads.
std::string atlasData(const std::vector<SeedJudgement>& seeds, const AtlasMapLayout& layout) {
    // Any seed would do here, as only the text from the '@' on is used. The browser joins a seed
    // and this suffix to get the view text whose hash names the page's folder, so that part must
    // be the same for all seeds.
    const std::string full = viewText(SeedView{1});
    std::string text = "window.QUORVANE_ATLAS = {\"columns\": " + std::to_string(layout.columns) +
                       ", \"rows\": " + std::to_string(layout.rows) + ", \"deepest\": " +
                       std::to_string(layout.deepest) + ", \"cell\": " + std::to_string(ATLAS_CELL) +
                       ", \"suffix\": " + json(full.substr(full.find('@'))) + ",\n\"seeds\": [";
    std::string plain, bytes, mean, entropy;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        // Takes the numbers from the seed's CSV line, so the page shows them written just as the
        // atlas writes them.
        const std::string line = atlasCsvLine(seeds[i]);
        std::vector<std::string> f;
        std::size_t at = 0;
        // Splits at commas and at the line's newline. A field counts only when a separator ends
        // it, so the last one needs that newline: "7,0,1\n" gives 7, 0 and 1. At least seven
        // fields are needed for f[6] below.
        for (std::size_t comma; (comma = line.find_first_of(",\n", at)) != std::string::npos; at = comma + 1)
            f.push_back(line.substr(at, comma - at));
        const char* sep = i == 0 ? "" : ",";
        text += sep;
        // Seeds go out as strings, not numbers, since the script must rebuild the view text from
        // them character by character.
        text += json(f[0]);
        // One character a seed and no separators; the script reads it with charAt(i).
        plain += seeds[i].plain ? '1' : '0';
        bytes += sep + f[2];
        mean += std::string(sep) + f[3] + "," + f[4] + "," + f[5];
        entropy += sep + f[6];
    }
    return text + "],\n\"plain\": \"" + plain + "\",\n\"png_bytes\": [" + bytes + "],\n\"mean\": [" + mean +
           "],\n\"entropy\": [" + entropy + "]};\n";
}

// The option values are the names of the measures in ATLAS_JS; the empty one matches none, which
// takes the colouring away. atlas.js must come before atlas_map.js, which gives up if the data is
// not set. site.js makes no map here, because this page sets no QUORVANE_VIEW.
std::string atlasPage(const AtlasMapLayout& layout) {
    return pageHead("Quorvane atlas of " + std::to_string(layout.seeds) + " seeds", "", true) +
           "<body class=\"view-page\">\n<header>\n<h1>Quorvane atlas: " + std::to_string(layout.seeds) +
           " seeds</h1>\n<form id=\"goto\"><label>Go to seed <input id=\"goto-seed\" size=\"10\"></label> "
           "<button type=\"submit\">Go</button></form>\n<label>Colour by <select id=\"colour\">"
           "<option value=\"\">the pictures</option><option value=\"plain\">plain</option>"
           "<option value=\"png_bytes\">PNG size</option><option value=\"entropy_bits\">colour entropy</option>"
           "<option value=\"brightness\">brightness</option></select></label>\n<span id=\"info\"></span>\n"
           "</header>\n<div id=\"map\"></div>\n<script src=\"atlas.js\"></script>\n"
           "<script src=\"site.js\"></script>\n<script src=\"atlas_map.js\"></script>\n</body>\n</html>\n";
}

}  // namespace

// Numbers all mosaic tiles first and then the views' pictures, and renders the share of that row
// that belongs to `block`. Runs that split a site must be given the same seeds and levels, or
// their shares would not fit together.
SiteRun writeAtlasSite(const std::string& dir, const std::vector<SeedJudgement>& seeds, int levels,
                       const std::string& leafletDir, SiteBlock block, const Progress& progress) {
    if (seeds.empty()) throw std::invalid_argument("a site needs at least one seed");
    checkLevels(levels);
    // Besides refusing a block that does not exist, this rules out a count of 0, by which the
    // shares are divided below.
    if (block.count < 1 || block.index < 0 || block.index >= block.count)
        throw std::invalid_argument("block " + std::to_string(block.index) + " of " + std::to_string(block.count) +
                                    " does not exist");
    const auto leaflet = readLeaflet(leafletDir);
    const AtlasMapLayout layout = atlasMapLayout(static_cast<long long>(seeds.size()));
    std::vector<SeedView> views;
    std::string lines;
    for (const SeedJudgement& seed : seeds) {
        views.emplace_back(seed.seed);
        // The lines of all seeds together make the hash that marks each mosaic tile, so a tile
        // left by an atlas with other lines carries another text.
        lines += atlasCsvLine(seed);
    }
    // 16 hex digits and the terminator.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a64(lines)));

    const fs::path root(dir);
    makeFolder(root);
    removeLeftovers(dir);
    std::vector<long long> levelFirst;  // the first mosaic picture of each level
    long long mosaicTiles = 0;
    // Adds up the tiles of the levels before each level. Levels of 1, 4 and 16 tiles start at 0, 1
    // and 5, and the mosaic has 21 tiles. The column folders are made in the same pass.
    for (int z = 0; z <= layout.deepest; ++z) {
        levelFirst.push_back(mosaicTiles);
        mosaicTiles += static_cast<long long>(layout.tilesAcross(z)) * layout.tilesDown(z);
        for (int x = 0; x < layout.tilesAcross(z); ++x) {
            const fs::path column = root / "mosaic" / std::to_string(z) / std::to_string(x);
            makeFolder(column);
            removeLeftovers(column.string());
        }
    }
    makeViewFolders(root, views, levels);
    const long long total = mosaicTiles + (1 + pyramidTiles(levels)) * static_cast<long long>(views.size());
    // One block's end is computed just like the next one's start, so the blocks cover every
    // picture once. A total of 10 in 3 blocks gives 0 to 3, 3 to 6 and 6 to 10, with each end left
    // out.
    const long long first = total * block.index / block.count, end = total * (block.index + 1) / block.count;

    SiteRun run;
    renderAll(end - first, [&](long long j, const std::atomic<bool>& stop) {
        const long long i = first + j;
        // Numbers past the mosaic are the views' pictures, counted from 0 again for viewPicture.
        if (i >= mosaicTiles)
            return viewPicture(root, views, levels, i - mosaicTiles, [&](std::size_t v) {
                // Grown when a picture needs it, unlike in writeSite, so the trees of a whole
                // atlas are not all held in memory.
                Mt19937 rng;
                return viewTree(views[v], rng);
            }, stop);
        // Finds the last level that starts at or before i; the test against `deepest` keeps z + 1
        // inside levelFirst. With starts 0, 1 and 5 and a level 2 that is 4 tiles wide, i = 11
        // gives z = 2, k = 6, x = 2, y = 1.
        int z = 0;
        while (z < layout.deepest && levelFirst[static_cast<std::size_t>(z) + 1] <= i) ++z;
        const long long k = i - levelFirst[static_cast<std::size_t>(z)];
        const int x = static_cast<int>(k % layout.tilesAcross(z)), y = static_cast<int>(k / layout.tilesAcross(z));
        const std::string path =
            (root / "mosaic" / std::to_string(z) / std::to_string(x) / (std::to_string(y) + ".png")).string();
        // Names the atlas by its hash and the tile by its place. The picture is kept or drawn anew
        // according to these, so whatever should cause a new drawing must show up in them.
        const std::vector<PngText> texts = {{"Software", "Quorvane"},
                                            {"Atlas", hash},
                                            {"Tile", std::to_string(z) + "/" + std::to_string(x) + "/" +
                                                         std::to_string(y)}};
        if (pngComplete(path, SITE_TILE_SIZE, SITE_TILE_SIZE, texts)) return false;
        const std::vector<std::uint8_t> rgb = mosaicTile(seeds, layout, z, x, y);
        writeReplacing(path, [&](const std::string& where) {
            // writePng reports failure by its result; the throw turns that into the exception
            // renderAll passes on to the caller.
            if (!writePng(where, SITE_TILE_SIZE, SITE_TILE_SIZE, rgb.data(), texts))
                throw std::runtime_error(where + ": cannot write the picture");
        });
        return true;
    }, progress, run);
    // With several blocks no single run knows that the others are done, so none writes pages. A
    // run with a count of 1 over the same folder writes them and keeps the pictures it finds
    // complete.
    if (block.count > 1) return run;

    writeShared(root, leaflet);
    writeReplacing((root / "atlas_map.js").string(), std::string(ATLAS_JS));
    writeViewPages(root, views, levels);
    // Data and page come after the views' pages, so a new index.html does not lead to pages that
    // are yet to be written.
    writeReplacing((root / "atlas.js").string(), atlasData(seeds, layout));
    writeReplacing((root / "index.html").string(), atlasPage(layout));
    if (progress) progress(total, total);
    return run;
}

}  // namespace image_util
