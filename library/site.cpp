#include "site.hpp"

#include <sys/stat.h>

#include <atomic>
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
    if (t <= 0) return a;
    if (t >= 1) return b;
    return a + (b - a) * t;
}

// The first tile of level z in a pyramid's numbering: (4^z - 1) / 3.
long long levelStart(int z) { return ((1LL << (2 * z)) - 1) / 3; }

void makeFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw std::runtime_error(folder.string() + ": cannot make the folder (" + error.message() + ")");
}

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        throw std::runtime_error(path.string() + ": cannot read Leaflet (is libjs-leaflet installed?)");
    if (!in.is_open() || text.empty())
        throw std::runtime_error(path.string() + ": cannot read Leaflet (missing or empty; is libjs-leaflet installed?)");
    return text;
}

// True when `path` holds a whole PNG of `size` x `size` RGB pixels whose
// text chunks are exactly `texts`: every chunk read with its CRC, up to
// IEND. Never fails.
bool pictureComplete(const std::string& path, int size, const std::vector<PngText>& texts) {
    struct stat there {};
    if (::stat(path.c_str(), &there) != 0 || !S_ISREG(there.st_mode)) return false;
    try {
        const PngHeader header = readPngHeader(path);
        if (header.width != size || header.height != size || header.bitDepth != 8 || header.colourType != 2)
            return false;
        const std::vector<PngText> found = readPngTexts(path);
        if (found.size() != texts.size()) return false;
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (found[i].key != texts[i].key || found[i].text != texts[i].text) return false;
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// `text` safe between HTML tags and inside quoted attributes.
std::string html(const std::string& text) {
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
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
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

std::string pageHead(const std::string& title, const std::string& up, bool leaflet) {
    std::string head = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<link rel=\"icon\" href=\"data:,\">\n<title>" + html(title) + "</title>\n";
    if (leaflet) head += "<link rel=\"stylesheet\" href=\"" + up + "leaflet/leaflet.css\">\n";
    head += "<link rel=\"stylesheet\" href=\"" + up + "site.css\">\n";
    if (leaflet) head += "<script src=\"" + up + "leaflet/leaflet.js\"></script>\n";
    return head + "</head>\n";
}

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

std::string indexPage(const std::vector<SeedView>& views) {
    std::string page = pageHead("Quorvane views", "", false) +
                       "<body>\n<header>\n<h1>Quorvane views</h1>\n<p>" + std::to_string(views.size()) +
                       (views.size() == 1 ? " view" : " views") +
                       ". Open one to zoom into it; a quorvane:// link opens it in Quorvane.</p>\n</header>\n"
                       "<ul class=\"views\">\n";
    for (const SeedView& view : views) {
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
    writeReplacing(path, [&](const std::string& where) {
        writeFile(where, [&](FileOutput& out) {
            std::string text = "{\"view\": " + json(viewText(view)) + ", \"levels\": " + std::to_string(levels) +
                               ", \"tileSize\": " + std::to_string(SITE_TILE_SIZE) + ",\n \"tiles\": {";
            bool first = true;
            const auto flush = [&] {
                out.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
                text.clear();
            };
            for (int z = 0; z <= levels; ++z) {
                const int n = 1 << z;
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x) {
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
                        if (text.size() >= (1u << 20)) flush();
                    }
            }
            text += "\n }}\n";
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
        const std::size_t end = script.find('\n', map);
        script.erase(map, end == std::string::npos ? std::string::npos : end + 1 - map);
    }
    files.emplace_back("leaflet.js", std::move(script));
    files.emplace_back("leaflet.css", readWhole(from / "leaflet.css"));
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(from / "images", error))
        if (entry.path().extension() == ".png")
            files.emplace_back("images/" + entry.path().filename().string(), readWhole(entry.path()));
    if (error)
        throw std::runtime_error((from / "images").string() + ": cannot read Leaflet's images (" + error.message() +
                                 "; is libjs-leaflet installed?)");
    return files;
}

}  // namespace

ZoomWindow tileWindow(const ZoomWindow& window, int z, int x, int y) {
    const double n = static_cast<double>(1LL << z);
    return {{between(window.first.row, window.second.row, y / n), between(window.first.col, window.second.col, x / n)},
            {between(window.first.row, window.second.row, (y + 1) / n),
             between(window.first.col, window.second.col, (x + 1) / n)}};
}

SeedView tileView(const SeedView& view, int z, int x, int y) {
    SeedView tile = view;
    tile.window = tileWindow(view.window, z, x, y);
    return tile;
}

long long pyramidTiles(int levels) { return levelStart(levels + 1); }

std::string siteViewName(const SeedView& view) {
    char name[24];
    std::snprintf(name, sizeof name, "v-%016llx", static_cast<unsigned long long>(fnv1a64(viewText(view))));
    return name;
}

std::vector<SeedView> readSiteSource(const std::string& source) {
    std::error_code error;
    const std::string list = fs::is_directory(source, error) ? keptListPath(source) : source;
    const std::vector<SeedView> read = readViewList(list);
    std::vector<SeedView> views;
    std::set<std::string> seen;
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
    std::atomic<long long> next{0}, done{0}, rendered{0}, kept{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex failureMutex;
    const auto work = [&] {
        for (;;) {
            if (stop) return;
            const long long i = next++;
            if (i >= total) return;
            try {
                if (picture(i, stop))
                    ++rendered;
                else
                    ++kept;
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure) failure = std::current_exception();
                stop = true;
                return;
            }
            ++done;
        }
    };
    const int threads = static_cast<int>(std::min<long long>(workerThreads(), std::max<long long>(total, 1)));
    bool cancelled = false;
    {
        std::vector<std::thread> renderers;
        try {
            for (int t = 0; t < threads; ++t) renderers.emplace_back(work);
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
        for (std::thread& t : renderers) t.join();
    }
    run.rendered += rendered;
    run.kept += kept;
    if (failure && !cancelled) std::rethrow_exception(failure);
    if (cancelled) throw Cancelled();
}

// The folders of the views' pages and tiles, made before anything is
// rendered, so that a folder that cannot be made is told first.
void makeViewFolders(const fs::path& root, const std::vector<SeedView>& views, int levels) {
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
    const long long perView = 1 + pyramidTiles(levels);
    const std::size_t v = static_cast<std::size_t>(i / perView);
    const long long r = i % perView;
    const fs::path folder = root / "views" / siteViewName(views[v]);
    SeedView shown = views[v];
    int size = SITE_THUMB_SIZE;
    fs::path path = folder / "thumb.png";
    if (r > 0) {
        const long long t = r - 1;
        int z = 0;
        while (levelStart(z + 1) <= t) ++z;
        const long long k = t - levelStart(z);
        const int x = static_cast<int>(k % (1LL << z)), y = static_cast<int>(k / (1LL << z));
        shown = tileView(views[v], z, x, y);
        size = SITE_TILE_SIZE;
        path = folder / "tiles" / std::to_string(z) / std::to_string(x) / (std::to_string(y) + ".png");
    }
    const std::vector<PngText> texts = viewTexts(View{shown, size});
    if (pictureComplete(path.string(), size, texts)) return false;
    const Program program(tree(v), size, size, widenedWindow(shown.window, size, size));
    writeReplacing(path.string(), [&](const std::string& where) {
        writePngBands(
            where, size, size, [&](int y0, int y1, std::uint8_t* rgb) { program.renderOnThisThread(y0, y1, rgb); },
            texts, [&](long long, long long) { return !stop.load(); });
    });
    return true;
}

void writeViewPages(const fs::path& root, const std::vector<SeedView>& views, int levels) {
    for (const SeedView& view : views) {
        const fs::path folder = root / "views" / siteViewName(view);
        writeTilesJson((folder / "tiles.json").string(), view, levels);
        writeReplacing((folder / "index.html").string(), viewPage(view, levels));
    }
}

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
    const auto leaflet = readLeaflet(leafletDir);
    const fs::path root(dir);
    makeFolder(root);
    removeLeftovers(dir);
    makeViewFolders(root, views, levels);
    writeShared(root, leaflet);

    // The trees, grown once: a bred view's tree takes a while to breed.
    std::vector<std::vector<Node>> trees;
    for (const SeedView& view : views) {
        Mt19937 rng;
        trees.push_back(viewTree(view, rng));
    }
    const long long total = (1 + pyramidTiles(levels)) * static_cast<long long>(views.size());
    SiteRun run;
    renderAll(total, [&](long long i, const std::atomic<bool>& stop) {
        return viewPicture(root, views, levels, i, [&](std::size_t v) { return trees[v]; }, stop);
    }, progress, run);
    writeViewPages(root, views, levels);
    writeReplacing((root / "index.html").string(), indexPage(views));
    if (progress) progress(total, total);
    return run;
}

}  // namespace image_util
