// Static web sites: tiles cut the view's window exactly, every picture is
// the file quorvane-render writes for its view text, a second run renders
// only what is missing or damaged, an interrupted run leaves whole files,
// and bad input is refused before anything is written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "number_text.hpp"
#include "png_reader.hpp"
#include "site.hpp"
#include "tool_run.hpp"
#include "view_link.hpp"

using namespace image_util;
using test_support::readFile;
using test_support::runTool;
using test_support::TempDir;

namespace fs = std::filesystem;

namespace {

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// tiles.json's "Z/X/Y": "TEXT" pairs.
std::map<std::string, std::string> tileTexts(const std::string& path) {
    const std::string text = readFile(path);
    std::map<std::string, std::string> tiles;
    const std::regex pair("\"([0-9]+/[0-9]+/[0-9]+)\": \"([^\"]+)\"");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pair); it != std::sregex_iterator(); ++it)
        tiles[(*it)[1]] = (*it)[2];
    return tiles;
}

// Every file under `dir`, by its path relative to it.
std::vector<std::string> filesUnder(const std::string& dir) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), dir).string());
    return files;
}

ino_t inode(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 ? s.st_ino : 0;
}

}  // namespace

TEST(SiteTiles, PartsOfTheWindow) {
    struct Case {
        ZoomWindow window;
        int z, x, y;
        ZoomWindow part;
    } cases[] = {
        {{{3, 3}, {6, 6}}, 0, 0, 0, {{3, 3}, {6, 6}}},
        // x counts columns, y rows, from the first corner.
        {{{3, 3}, {6, 6}}, 1, 1, 0, {{3, 4.5}, {4.5, 6}}},
        {{{3, 3}, {6, 6}}, 1, 0, 1, {{4.5, 3}, {6, 4.5}}},
        {{{0, 0}, {9, 9}}, 2, 3, 1, {{2.25, 6.75}, {4.5, 9}}},
        // A window whose first corner is below and right of its second.
        {{{6, 8}, {2, 0}}, 1, 0, 0, {{6, 8}, {4, 4}}},
        {{{6, 8}, {2, 0}}, 2, 3, 3, {{3, 2}, {2, 0}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tileWindow(c.window, c.z, c.x, c.y), c.part) << c.z << "/" << c.x << "/" << c.y;

    // Neighbours share their edges to the bit, and the outer edges are the
    // window's own, however the numbers round.
    const ZoomWindow w{{0.1, 0.7}, {0.3, 1.9}};
    for (const int z : {1, 3, 7, SITE_MAX_LEVELS}) {
        const int n = 1 << z;
        for (const int i : {0, 1, n / 2 - 1, n - 2}) {
            if (i + 1 >= n) continue;
            EXPECT_EQ(tileWindow(w, z, i, 0).second.col, tileWindow(w, z, i + 1, 0).first.col) << z << " " << i;
            EXPECT_EQ(tileWindow(w, z, 0, i).second.row, tileWindow(w, z, 0, i + 1).first.row) << z << " " << i;
        }
        EXPECT_EQ(tileWindow(w, z, 0, 0).first, w.first);
        EXPECT_EQ(tileWindow(w, z, n - 1, n - 1).second, w.second);
    }
    EXPECT_EQ(pyramidTiles(0), 1);
    EXPECT_EQ(pyramidTiles(5), 1365);
    EXPECT_EQ(pyramidTiles(12), 22369621);
}

// Every tile (a sample of every level) and thumbnail is byte for byte the
// file the command line renders from its view text in tiles.json, palette
// and all; the
// index has a cell, a copy button and a link for each view.
TEST(Site, PicturesAreTheCommandLinesRendersOfTheirTexts) {
    TempDir dir;
    // Views in palettes (a number, turned; a file's colours) keep them in every picture.
    const std::vector<std::string> views = {"62.9@3,3,6,6", "62.9~3@0.5,1,4.5,8", "31.9435",
                                            "62.9@3,3,6,6;palette=7;cycle=0.25",
                                            "31.9435;palette=ff8800.0044aa.ffffff"};
    std::string list = "\n";
    for (const std::string& v : views) list += "  " + v + "\n" + v + "\n";  // each twice: one cell each
    test_support::writeFile(dir / "list.txt", list);
    const auto made = runTool("--site " + quoted(dir / "list.txt") + " --levels 3 -o " + quoted(dir / "site/"), dir);
    ASSERT_EQ(made.status, 0) << made.err;

    const std::string index = readFile(dir / "site/index.html");
    std::size_t cells = 0;
    for (std::size_t at = 0; (at = index.find("<li class=\"cell\">", at)) != std::string::npos; ++at) ++cells;
    EXPECT_EQ(cells, views.size());
    for (const std::string& v : views) {
        const SeedView view = parseViewText(v);
        const std::string text = viewText(view);
        EXPECT_NE(index.find("data-text=\"" + text + "\""), std::string::npos) << text;
        EXPECT_NE(index.find("href=\"" + viewLink(view) + "\""), std::string::npos) << text;

        const std::string folder = dir / ("site/views/" + siteViewName(view));
        const std::string thumb = dir / "thumb.png";
        ASSERT_EQ(runTool("--view " + quoted(text) + " --size 200 -o " + quoted(thumb), dir).status, 0);
        EXPECT_EQ(readFile(folder + "/thumb.png"), readFile(thumb)) << text;

        const auto tiles = tileTexts(folder + "/tiles.json");
        ASSERT_EQ(static_cast<long long>(tiles.size()), pyramidTiles(3)) << text;
        EXPECT_EQ(tiles.at("0/0/0"), text);
        for (int z = 0; z <= 3; ++z) {
            const int n = 1 << z;
            for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {n - 1, 0}, {n / 2, n - 1}}) {
                const std::string key = std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y);
                const std::string tile = dir / "tile.png";
                const auto run = runTool("--view " + quoted(tiles.at(key)) + " --size 256 -o " + quoted(tile), dir);
                ASSERT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(readFile(folder + "/tiles/" + key + ".png"), readFile(tile)) << text << " tile " << key;
                EXPECT_EQ(parseViewText(tiles.at(key)).window, tileWindow(view.window, z, x, y)) << key;
            }
        }
        EXPECT_NE(readFile(folder + "/index.html").find("\"levels\": 3"), std::string::npos);
    }
    for (const char* shared : {"leaflet/leaflet.js", "leaflet/leaflet.css", "site.js", "site.css"})
        EXPECT_TRUE(fs::is_regular_file(dir / (std::string("site/") + shared))) << shared;
}

// A second run keeps the pictures that are whole and of their view, and
// renders again the missing, cut short and foreign ones, to the bytes of
// the first run.
TEST(Site, SecondRunRendersOnlyWhatIsMissingOrWrong) {
    TempDir dir;
    const std::vector<SeedView> views = {parseViewText("62.9@3,3,6,6")};
    const SiteRun first = writeSite(dir / "site", views, 2);
    EXPECT_EQ(first.rendered, 1 + pyramidTiles(2));
    EXPECT_EQ(first.kept, 0);

    const std::string tiles = dir / ("site/views/" + siteViewName(views[0]) + "/tiles/");
    const std::string missing = tiles + "2/1/3.png", cut = tiles + "1/1/1.png", foreign = tiles + "2/0/0.png",
                      flipped = tiles + "2/3/2.png", untouched = tiles + "2/2/2.png";
    std::map<std::string, std::string> before;
    for (const std::string& path : {missing, cut, foreign, flipped}) before[path] = readFile(path);
    const ino_t untouchedInode = inode(untouched);

    fs::remove(missing);
    fs::resize_file(cut, fs::file_size(cut) - 20);
    fs::copy_file(tiles + "2/1/0.png", foreign, fs::copy_options::overwrite_existing);  // another tile's view
    std::string bytes = readFile(flipped);
    bytes[bytes.size() / 2] ^= 1;  // one bit inside the image data: its CRC no longer holds
    test_support::writeFile(flipped, bytes);

    const SiteRun second = writeSite(dir / "site", views, 2);
    EXPECT_EQ(second.rendered, 4);
    EXPECT_EQ(second.kept, 1 + pyramidTiles(2) - 4);
    for (const auto& [path, content] : before) EXPECT_EQ(readFile(path), content) << path;
    EXPECT_EQ(inode(untouched), untouchedInode) << "a whole tile was written again";
}

// Interrupted: no file is cut short, no temporary file stays, the index is
// not written, and the next run carries on.
TEST(Site, InterruptedRunLeavesWholeFiles) {
    TempDir dir;
    const std::vector<SeedView> views = {parseViewText("62.9@3,3,6,6"), parseViewText("31.9435")};
    long long seen = 0;
    EXPECT_THROW(writeSite(dir / "site", views, 4, SITE_LEAFLET_DIR,
                           [&](long long done, long long) {
                               seen = done;
                               return done == 0;
                           }),
                 Cancelled);
    EXPECT_GT(seen, 0);
    EXPECT_FALSE(fs::exists(dir / "site/index.html"));
    long long pictures = 0;
    for (const std::string& file : filesUnder(dir / "site")) {
        EXPECT_EQ(fs::path(file).filename().string().find(".part-"), std::string::npos) << file;
        if (fs::path(file).extension() == ".png" && file.find("leaflet") == std::string::npos) {
            EXPECT_NO_THROW(readPngTexts(dir / ("site/" + file))) << file;
            ++pictures;
        }
    }
    const long long total = 2 * (1 + pyramidTiles(4));
    EXPECT_LT(pictures, total);
    const SiteRun rest = writeSite(dir / "site", views, 4);
    EXPECT_EQ(rest.kept, pictures);
    EXPECT_EQ(rest.rendered, total - pictures);
    EXPECT_TRUE(fs::exists(dir / "site/index.html"));
}

// Bad input is refused with its value and reason, status 2 for the
// arguments and the source, 1 for a folder or Leaflet that cannot be had,
// and nothing is written.
TEST(Site, BadInputIsRefusedAndNothingWritten) {
    TempDir dir;
    test_support::writeFile(dir / "good.txt", "62.9@3,3,6,6\n");
    test_support::writeFile(dir / "empty.txt", "\n  \n");
    test_support::writeFile(dir / "damaged.txt", "62.9@3,3,6,6\n62.9@3,3,6\n");
    test_support::writeFile(dir / "file", "a file where the folder should be");
    fs::create_directory(dir / "emptykept");
    test_support::writeFile(dir / "emptykept/kept.txt", "");
    struct Case {
        std::string args, before;
        int status;
        std::string message;
    } cases[] = {
        {"--site good.txt --levels 13 -o out/", "", 2, "--levels: \"13\" is out of range 0 to 12"},
        {"--site good.txt --levels -1 -o out/", "", 2, "--levels: \"-1\" is out of range 0 to 12"},
        {"--site good.txt --levels two -o out/", "", 2, "--levels"},
        {"--site good.txt -o out", "", 2, "must end in /"},
        {"--site good.txt --seed 3 -o out/", "", 2, "--site and --seed exclude each other"},
        {"--site empty.txt -o out/", "", 2, "empty.txt: holds no views"},
        {"--site emptykept -o out/", "", 2, "kept.txt: holds no views"},
        {"--site damaged.txt -o out/", "", 2, "damaged.txt: line 2"},
        {"--site missing.txt -o out/", "", 2, "missing.txt: cannot open"},
        {"--site good.txt -o file/out/", "", 1, "file/out/: cannot make the folder (Not a directory)"},
        {"--site good.txt -o out/", "QUORVANE_LEAFLET_DIR=nowhere", 1, "nowhere/leaflet.js: cannot read Leaflet"},
    };
    for (const Case& c : cases) {
        const auto run = runTool(c.args, dir, "cd " + quoted(dir.path().string()) + "; " + c.before);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args << "\n" << run.err;
        EXPECT_FALSE(fs::exists(dir / "out")) << c.args;
        std::error_code ignored;
        fs::remove_all(dir / "out", ignored);
    }
    EXPECT_EQ(readFile(dir / "file"), "a file where the folder should be");
    EXPECT_THROW(writeSite(dir / "out", {}, 2), std::invalid_argument);
    EXPECT_THROW(writeSite(dir / "out", {parseViewText("62.9")}, SITE_MAX_LEVELS + 1), std::invalid_argument);
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// ---------------------------------------------------------------------------
// The atlas map.

namespace {

// An atlas of seeds k/10000 for k in [first, end), made by the tool.
std::string makeAtlas(const TempDir& dir, int first, int end) {
    const std::string folder = dir / "atlas";
    const auto run = runTool("--seeds " + std::to_string(first) + ":" + std::to_string(end) + " -o " +
                                 quoted(folder + "/"),
                             dir);
    EXPECT_EQ(run.status, 0) << run.err;
    return folder;
}

}  // namespace

TEST(AtlasSite, LayoutHoldsEverySeed) {
    struct Case {
        long long seeds;
        int columns, rows, deepest;
    } cases[] = {{1, 1, 1, 0}, {16, 4, 4, 0}, {17, 5, 4, 1}, {1000, 32, 32, 3}, {990000, 995, 995, 8}};
    for (const Case& c : cases) {
        const AtlasMapLayout layout = atlasMapLayout(c.seeds);
        EXPECT_EQ(layout.columns, c.columns) << c.seeds;
        EXPECT_EQ(layout.rows, c.rows) << c.seeds;
        EXPECT_EQ(layout.deepest, c.deepest) << c.seeds;
        EXPECT_GE(static_cast<long long>(layout.columns) * layout.rows, c.seeds);
        EXPECT_EQ(layout.tilesAcross(0), 1);
    }
}

// At the deepest level each cell is the seed's picture at 64 pixels; at
// the levels of mean colours each pixel is the atlas's rounded mean.
TEST(AtlasSite, CellsAreTheSeedsPicturesAndMeanColours) {
    TempDir dir;
    const std::string atlas = makeAtlas(dir, 10000, 10020);  // 5 x 4 cells, deepest level 1
    const std::vector<SeedJudgement> seeds = readAtlasSeeds(atlas);
    ASSERT_EQ(seeds.size(), 20u);
    const SiteRun run = writeAtlasSite(dir / "site", seeds, 0);
    EXPECT_EQ(run.rendered, 1 + 2 + 20 * 2);  // levels 0 and 1 of the mosaic, then each seed's thumbnail and tile
    const AtlasMapLayout layout = atlasMapLayout(20);
    ASSERT_EQ(layout.deepest, 1);
    for (const int i : {0, 7, 19}) {
        const int col = i % layout.columns, row = i / layout.columns;
        const Picture tile = test_support::readPixels(dir / ("site/mosaic/1/" + std::to_string(col / 4) + "/" +
                                                             std::to_string(row / 4) + ".png"));
        const std::string seedPicture = dir / "seed.png";
        ASSERT_EQ(runTool("--seed " + NumberText(seeds[i].seed) + " --size 64 -o " + quoted(seedPicture), dir).status, 0);
        const Picture cell = test_support::readPixels(seedPicture);
        int differ = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64 * 3; ++x)
                differ += tile.rgb[static_cast<std::size_t>((row % 4) * 64 + y) * 256 * 3 + (col % 4) * 64 * 3 + x] !=
                          cell.rgb[static_cast<std::size_t>(y) * 64 * 3 + x];
        EXPECT_EQ(differ, 0) << "seed " << NumberText(seeds[i].seed);
    }
    // A map of 4,000 seeds has levels 0 to 4 and 64 columns: at level 0 a
    // cell is 4 pixels of its seed's mean colour, and past the last seed
    // is the background.
    std::vector<SeedJudgement> many(4000);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = seeds[i % seeds.size()];
    ASSERT_EQ(atlasMapLayout(4000).deepest, 4);
    TempDir other;
    const long long total = 1 + 4 + 16 + 64 + 256 + 4000 * 2;
    writeAtlasSite(other / "site", many, 0, SITE_LEAFLET_DIR, {0, total});  // the first picture: level 0
    EXPECT_FALSE(fs::exists(other / "site/mosaic/1/0/0.png"));
    const Picture level0 = test_support::readPixels(other / "site/mosaic/0/0/0.png");
    const auto pixel = [&](int px, int py, int ch) {
        return static_cast<int>(level0.rgb[(static_cast<std::size_t>(py) * 256 + px) * 3 + ch]);
    };
    for (const auto& [px, py] : std::vector<std::pair<int, int>>{{0, 0}, {9, 3}, {4 * 63 + 3, 4 * 61 + 3}}) {
        const SeedJudgement& s = many[static_cast<std::size_t>((py / 4) * 64 + px / 4)];
        for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(pixel(px, py, ch), std::lround(s.mean[ch])) << px << "," << py;
    }
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(pixel(4 * 63 + 1, 4 * 62 + 1, ch), 0x33);
}

// Blocks made one by one, then the run without a block, make the site one
// run makes, and that last run renders nothing.
TEST(AtlasSite, BlocksMakeTheSiteOneRunMakes) {
    TempDir dir;
    const std::string atlas = makeAtlas(dir, 10000, 10020);
    for (int i = 0; i < 3; ++i) {
        const auto run = runTool("--site " + quoted(atlas) + " --levels 1 --block " + std::to_string(i) + "/3 -o " +
                                     quoted(dir / "blocks/"),
                                 dir);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(fs::exists(dir / "blocks/index.html")) << "a block wrote a page";
    }
    const auto last = runTool("--site " + quoted(atlas) + " --levels 1 -o " + quoted(dir / "blocks/"), dir);
    ASSERT_EQ(last.status, 0) << last.err;
    EXPECT_NE(last.err.find("rendered 0"), std::string::npos) << last.err;
    ASSERT_EQ(runTool("--site " + quoted(atlas) + " --levels 1 -o " + quoted(dir / "one/"), dir).status, 0);
    auto files = filesUnder(dir / "one");
    EXPECT_EQ(files.size(), filesUnder(dir / "blocks").size());
    for (const std::string& file : files)
        EXPECT_EQ(readFile(dir / ("blocks/" + file)), readFile(dir / ("one/" + file))) << file;
    const std::string data = readFile(dir / "one/atlas.js");
    EXPECT_NE(data.find("\"seeds\": [\"1.0\",\"1.0001\""), std::string::npos);
}

TEST(AtlasSite, DamagedAtlasIsRefused) {
    TempDir dir;
    const std::string atlas = makeAtlas(dir, 10000, 10003);
    const std::string csv = atlas + "/seeds_0010000-0010003.csv";
    const std::string good = readFile(csv);
    struct Case {
        std::string content, message;
    } cases[] = {
        {good.substr(0, good.find('\n') + 1), "the atlas holds no seeds"},
        {"seed,plain\n", "does not start with the atlas's header"},
        {good + "1.0003,maybe,1,2,3,4,5\n", "line 5: not a line of an atlas"},
    };
    for (const Case& c : cases) {
        test_support::writeFile(csv, c.content);
        const auto run = runTool("--site " + quoted(atlas) + " -o " + quoted(dir / "out/"), dir);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
    EXPECT_EQ(runTool("--site " + quoted(atlas) + " --block 0/2 -o " + quoted(dir / "out/"), dir).status, 2);
}

// Ctrl-C stops the command line's run with status 130 and whole files.
TEST(Site, InterruptedCommandLeavesWholeFiles) {
    TempDir dir;
    test_support::writeFile(dir / "list.txt", "62.9@3,3,6,6\n31.9435\n");
    const auto run = runTool("--site " + quoted(dir / "list.txt") + " --levels 6 -o " + quoted(dir / "site/"), dir,
                             "( sleep 1; kill -INT $$ ) &");
    ASSERT_EQ(run.status, 130) << run.err;
    EXPECT_NE(run.err.find("interrupted; every file written in"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "site/index.html"));
    for (const std::string& file : filesUnder(dir / "site")) {
        EXPECT_EQ(fs::path(file).filename().string().find(".part-"), std::string::npos) << file;
        if (fs::path(file).extension() == ".png") {
            EXPECT_NO_THROW(readPngTexts(dir / ("site/" + file))) << file;
        }
    }
}
