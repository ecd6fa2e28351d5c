// View lists, the kept library and contact sheets, through real files and
// the built command-line renderer.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "contact_sheet.hpp"
#include "kept_library.hpp"
#include "png_reader.hpp"
#include "png_writer.hpp"
#include "random.hpp"
#include "engine.hpp"
#include "render.hpp"
#include "test_support.hpp"
#include "view_list.hpp"
#include "view_texts.hpp"

using namespace image_util;
namespace fs = std::filesystem;
using test_support::readFile;
using test_support::TempDir;
using test_support::writeFile;

namespace {

const SeedView FULL_62{62.9, FULL_WINDOW};
const SeedView CENTRE_62{62.9, {{3, 3}, {6, 6}}};
const SeedView DEEP{31.9435, {{0, 0}, {1e-05, 1.5e-05}}};

// Runs quorvane-render with `args` (quoted for the shell); its exit status.
int runTool(const std::string& args, const TempDir& dir, std::string* err = nullptr) {
    const std::string errPath = dir / "stderr.txt";
    const int status =
        std::system(("'" + std::string(QUORVANE_RENDER_PATH) + "' " + args + " 2>'" + errPath + "'").c_str());
    if (err) *err = readFile(errPath);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string textChunk(const std::string& path, const std::string& key) {
    for (const PngText& t : readPngTexts(path))
        if (t.key == key) return t.text;
    return "(none)";
}

// The square of `side` pixels at (x, y) of `p`.
Picture crop(const Picture& p, int x, int y, int side) {
    Picture out{side, side, {}};
    for (int row = 0; row < side; ++row) {
        const auto* from = p.rgb.data() + (static_cast<std::size_t>(y + row) * static_cast<std::size_t>(p.width) +
                                           static_cast<std::size_t>(x)) * 3;
        out.rgb.insert(out.rgb.end(), from, from + static_cast<std::ptrdiff_t>(side) * 3);
    }
    return out;
}

}  // namespace

TEST(ViewList, ReadsWhatItWritesAndTakesBlankLinesAndCrLf) {
    TempDir dir;
    const std::string path = dir / "list.txt";
    writeViewList(path, {FULL_62, CENTRE_62, DEEP});
    EXPECT_EQ(readFile(path), "62.9@0.0,0.0,9.0,9.0\n62.9@3.0,3.0,6.0,6.0\n31.9435@0.0,0.0,1e-05,1.5e-05\n");
    EXPECT_EQ(readViewList(path), (std::vector<SeedView>{FULL_62, CENTRE_62, DEEP}));
    writeFile(path, "\n  62.9  \r\n\r\n62.9@3,3,6,6\r\n   \n");
    EXPECT_EQ(readViewList(path), (std::vector<SeedView>{FULL_62, CENTRE_62}));
    writeFile(path, "");
    EXPECT_TRUE(readViewList(path).empty());
}

// A damaged list is refused whole, naming the file, the line and why.
TEST(ViewList, RefusesDamagedFilesNamingTheCause) {
    TempDir dir;
    const std::string path = dir / "list.txt";
    struct Case {
        const char* what;
        std::string content;
        std::string message;
    };
    const Case cases[] = {
        {"not a view", "62.9\nhello\n", path + ": line 2: view \"hello\""},
        {"bad seed", "62.9\n\n-4@0,0,9,9\n", path + ": line 3: "},
        {"three numbers", "62.9@0,0,9\n", path + ": line 1: "},
        {"NUL byte", std::string("62.9\n\0\n", 7), path + ": holds a NUL byte"},
        {"binary", "\x89PNG\r\n\x1a\n", path + ": line 1: "},
    };
    for (const Case& c : cases) {
        writeFile(path, c.content);
        try {
            readViewList(path);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.what << ": " << e.what();
        }
    }
    try {
        readViewList(dir / "missing.txt");
        ADD_FAILURE() << "missing file accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing.txt: cannot open it (No such file"), std::string::npos);
    }
}

TEST(ViewList, RefusesMoreViewsThanItHolds) {
    TempDir dir;
    const std::string path = dir / "list.txt";
    std::string many;
    for (std::size_t i = 0; i <= MAX_LISTED_VIEWS; ++i) many += "2.5\n";
    writeFile(path, many);
    EXPECT_THROW(readViewList(path), std::runtime_error);
    try {
        readViewList(path);
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("more than 100000 views"), std::string::npos) << e.what();
    }
    many.resize(many.size() - 4);
    writeFile(path, many);
    EXPECT_EQ(readViewList(path).size(), MAX_LISTED_VIEWS);
}

// Keep and delete go through the real files, and a new library in the same
// folder (a restart) reads the same views back.
TEST(KeptLibrary, KeepDeleteAndRestartRoundTrip) {
    TempDir dir;
    test_support::WorkingDir here(dir.path());
    KeptLibrary library;
    EXPECT_EQ(library.load(), "");
    EXPECT_TRUE(library.views().empty());
    EXPECT_FALSE(fs::exists(KEPT_FOLDER));  // nothing is made until a view is kept

    EXPECT_TRUE(library.keep(FULL_62));
    EXPECT_TRUE(library.keep(DEEP));
    EXPECT_TRUE(library.keep(CENTRE_62));
    EXPECT_FALSE(library.keep(DEEP));  // kept already: nothing changes
    const std::vector<SeedView> kept{FULL_62, DEEP, CENTRE_62};
    EXPECT_EQ(library.views(), kept);
    EXPECT_EQ(readFile("kept/kept.txt"), viewListText(kept));

    // Each thumbnail is the view's picture at 200 with the view's texts.
    for (const SeedView& view : kept) {
        const std::string thumbnail = "kept/" + viewText(view) + ".png";
        ASSERT_TRUE(fs::exists(thumbnail)) << thumbnail;
        EXPECT_EQ(library.thumbnailPath(view), thumbnail);
        Mt19937 rng;
        EXPECT_TRUE(readPng(thumbnail).rgb == engineRender(view.seed, 200, 200, view.window, rng).rgb);
        EXPECT_EQ(textChunk(thumbnail, "View"), viewText(view));
        EXPECT_EQ(textChunk(thumbnail, "Size"), "200");
    }

    KeptLibrary restarted;
    EXPECT_EQ(restarted.load(), "");
    EXPECT_EQ(restarted.views(), kept);
    EXPECT_TRUE(restarted.remove(DEEP));
    EXPECT_FALSE(restarted.remove(DEEP));
    EXPECT_FALSE(fs::exists("kept/" + viewText(DEEP) + ".png"));
    EXPECT_TRUE(fs::exists("kept/" + viewText(FULL_62) + ".png"));
    KeptLibrary again;
    again.load();
    EXPECT_EQ(again.views(), (std::vector<SeedView>{FULL_62, CENTRE_62}));
}

// Thumbnails are named by their view texts, a bred view's made a file name
// as a saved picture's is: a plain seed's name is its view text, a
// crossing's has brackets, and a genome far past a file system's 255-byte
// name limit is kept under a short name of its own; two such views that
// differ only at their ends get two files, and removing one leaves the
// other.
TEST(KeptLibrary, ThumbnailNamesOfBredViewsStayShortAndDistinct) {
    TempDir dir;
    test_support::WorkingDir here(dir.path());
    std::string chain = "62.9";
    for (int i = 0; i < 70; ++i) {
        chain += '~';
        chain += std::to_string(1000 + i);
    }
    const SeedView longA{62.9, CENTRE_62.window, chain + "~1"};
    const SeedView longB{62.9, CENTRE_62.window, chain + "~2"};
    ASSERT_GT(viewText(longA).size(), 255u);
    const SeedView crossing{62.9, FULL_WINDOW, "(62.9~3*31.9435)~2"};
    const struct {
        SeedView view;
        std::string name;  // empty: a long one, checked below
    } cases[] = {
        {CENTRE_62, "kept/" + viewText(CENTRE_62) + ".png"},
        {DEEP, "kept/" + viewText(DEEP) + ".png"},
        {crossing, "kept/[62.9~3x31.9435]~2@0.0,0.0,9.0,9.0.png"},
        {longA, ""},
        {longB, ""},
    };
    KeptLibrary library;
    library.load();
    for (const auto& c : cases) {
        SCOPED_TRACE(viewText(c.view).substr(0, 40));
        ASSERT_TRUE(library.keep(c.view));
        const std::string path = library.thumbnailPath(c.view);
        if (!c.name.empty()) {
            EXPECT_EQ(path, c.name);
        }
        EXPECT_LE(fs::path(path).filename().string().size(), 100u) << path;
        ASSERT_TRUE(fs::exists(path)) << path;
        EXPECT_EQ(readSavedView(path), c.view);
    }
    EXPECT_NE(library.thumbnailPath(longA), library.thumbnailPath(longB));
    EXPECT_EQ(fs::path(library.thumbnailPath(longA)).filename().string().substr(0, 30), chain.substr(0, 30));

    KeptLibrary restarted;
    EXPECT_EQ(restarted.load(), "");
    EXPECT_EQ(restarted.views().size(), 5u);
    EXPECT_TRUE(restarted.remove(longA));
    EXPECT_FALSE(fs::exists(restarted.thumbnailPath(longA)));
    EXPECT_TRUE(fs::exists(restarted.thumbnailPath(longB)));
}

// Keeping never replaces another view's thumbnail, and a failed write of
// the list leaves the library and the folder as they were.
TEST(KeptLibrary, FailedKeepLeavesTheLibraryAsItWas) {
    TempDir dir;
    test_support::WorkingDir here(dir.path());
    KeptLibrary library;
    library.load();
    ASSERT_TRUE(library.keep(FULL_62));
    const std::string before = readFile("kept/kept.txt");
    // A folder in the list's place makes the list unwritable.
    fs::rename("kept/kept.txt", "kept/list-aside");
    fs::create_directory("kept/kept.txt");
    EXPECT_THROW(library.keep(CENTRE_62), std::runtime_error);
    EXPECT_EQ(library.views(), std::vector<SeedView>{FULL_62});
    EXPECT_FALSE(fs::exists("kept/" + viewText(CENTRE_62) + ".png"));
    fs::remove("kept/kept.txt");
    fs::rename("kept/list-aside", "kept/kept.txt");
    EXPECT_EQ(readFile("kept/kept.txt"), before);
}

// A damaged list is set aside as kept.txt.damaged with the cause told, and
// the library starts empty; keeping then starts a new list.
TEST(KeptLibrary, DamagedListIsSetAsideAndReported) {
    TempDir dir;
    test_support::WorkingDir here(dir.path());
    fs::create_directory("kept");
    const std::string damaged = "62.9\n62.9@3,3,6\n";
    writeFile("kept/kept.txt", damaged);
    KeptLibrary library;
    const std::string report = library.load();
    EXPECT_NE(report.find("kept/kept.txt: line 2: "), std::string::npos) << report;
    EXPECT_NE(report.find("kept aside as kept/kept.txt.damaged"), std::string::npos) << report;
    EXPECT_TRUE(library.views().empty());
    EXPECT_EQ(readFile("kept/kept.txt.damaged"), damaged);
    EXPECT_FALSE(fs::exists("kept/kept.txt"));
    ASSERT_TRUE(library.keep(CENTRE_62));
    EXPECT_EQ(readFile("kept/kept.txt"), viewText(CENTRE_62) + "\n");
}

// A list that is there but cannot be opened is not damaged: it stays where
// it is, and loading throws its error, of its own kind.
TEST(KeptLibrary, ListThatCannotBeOpenedStaysWhereItIs) {
    TempDir dir;
    test_support::WorkingDir here(dir.path());
    fs::create_directory("kept");
    test_support::SocketFile socket("kept/kept.txt");
    KeptLibrary library;
    try {
        library.load();
        ADD_FAILURE() << "loaded";
    } catch (const FileError& e) {
        EXPECT_EQ(e.fault(), FileFault::CannotOpen);
        EXPECT_EQ(e.what(), std::string("kept/kept.txt: cannot open it (") + std::strerror(ENXIO) + ")");
    }
    EXPECT_TRUE(library.views().empty());
    EXPECT_TRUE(fs::exists("kept/kept.txt"));
    EXPECT_FALSE(fs::exists("kept/kept.txt.damaged"));
}

// The contact sheet's cells are the pictures the command-line renderer
// makes of their views, its text chunk lists the views in order, and the
// same sheet comes from the library's folder, its list, and the library
// code itself.
TEST(ContactSheet, CellsEqualCommandLineRendersOfTheirViews) {
    TempDir dir;
    test_support::WorkingDir here(dir.path());
    KeptLibrary library;
    library.load();
    const std::vector<SeedView> views{FULL_62, DEEP, CENTRE_62, {2.5, {{1, 2}, {4, 8}}}, {0.0001, FULL_WINDOW}};
    for (const SeedView& v : views) ASSERT_TRUE(library.keep(v));
    const int size = 120, columns = 3;
    ASSERT_EQ(runTool("--contact-sheet kept -o sheet.png --size 120 --columns 3", dir), 0);
    ASSERT_EQ(runTool("--contact-sheet kept/kept.txt -o from-list.png --size=120 --columns=3", dir), 0);
    writeContactSheet("direct.png", views, size, columns);
    EXPECT_EQ(readFile("sheet.png"), readFile("from-list.png"));
    EXPECT_EQ(readFile("sheet.png"), readFile("direct.png"));

    const Picture sheet = readPng("sheet.png");
    const ContactSheetLayout layout = contactSheetLayout(views, size, columns);
    EXPECT_EQ(sheet.width, layout.width);
    EXPECT_EQ(sheet.height, layout.height);
    EXPECT_EQ(layout.rows, 2);
    std::string listed;
    for (std::size_t k = 0; k < views.size(); ++k) {
        const std::string text = viewText(views[k]);
        listed += text + "\n";
        const std::string cellFile = "cell" + std::to_string(k) + ".png";
        ASSERT_EQ(runTool("--view '" + text + "' --size 120 -o " + cellFile, dir), 0);
        const int index = static_cast<int>(k);
        EXPECT_TRUE(crop(sheet, layout.cellX(index), layout.cellY(index), size).rgb == readPng(cellFile).rgb)
            << text;
        // Beneath the cell its text is written: dark pixels on white.
        const Picture under = crop(sheet, layout.cellX(index), layout.cellY(index) + size, 9);
        EXPECT_TRUE(std::count(under.rgb.begin(), under.rgb.end(), 0) > 0) << text;
        EXPECT_TRUE(2 * std::count(under.rgb.begin(), under.rgb.end(), 255) > std::ssize(under.rgb)) << text;
    }
    EXPECT_EQ(textChunk("sheet.png", "Views"), listed);
    // Different texts give different writing: the first glyphs of "62.9" and "31.9435".
    EXPECT_FALSE(crop(sheet, layout.cellX(0), layout.cellY(0) + size, 12).rgb ==
                 crop(sheet, layout.cellX(1), layout.cellY(1) + size, 12).rgb);
}

// A sheet is written in bands of rows that cut its blocks anywhere: every
// block (its cell and its text, in glyphs of 2 x 2 pixels here) is the
// same as that view's block alone on a sheet of its own, whose bands fall
// elsewhere; the cell is the view's own picture; everything else is paper.
TEST(ContactSheet, BlocksAreTheSameWhereverBandsCutThem) {
    TempDir dir;
    const int size = 460, columns = 3;  // 504-row blocks across 64-row bands and 494-row strips
    const SeedView longText{31.9435, {{3.3333333333333335, 4.444444444444445}, {3.4444444444444446, 4.555555555555555}}};
    const std::vector<SeedView> views{FULL_62, longText, CENTRE_62, {2.5, {{1, 2}, {4, 8}}}, {0.0001, FULL_WINDOW},
                                      {48.5797, {{1, 2}, {4.5, 5}}}, {31.9435, FULL_WINDOW}};
    const std::string path = dir / "sheet.png";
    writeContactSheet(path, views, size, columns);
    const Picture sheet = readPng(path);
    const ContactSheetLayout layout = contactSheetLayout(views, size, columns);
    ASSERT_EQ(layout.scale, 2);
    ASSERT_EQ(layout.rows, 3);
    ASSERT_GT(layout.textLines, 1);
    // Where no block lies: white.
    std::vector<bool> inBlock(static_cast<std::size_t>(sheet.width) * static_cast<std::size_t>(sheet.height));
    Mt19937 rng;
    for (std::size_t k = 0; k < views.size(); ++k) {
        SCOPED_TRACE(viewText(views[k]));
        const int index = static_cast<int>(k);
        const int x = layout.cellX(index), y = layout.cellY(index);
        EXPECT_TRUE(crop(sheet, x, y, size).rgb == engineRender(views[k].seed, size, size, views[k].window, rng).rgb);
        const std::string alonePath = dir / "alone.png";
        writeContactSheet(alonePath, {views[k]}, size, 1);
        const Picture alone = readPng(alonePath);
        const ContactSheetLayout one = contactSheetLayout({views[k]}, size, 1);
        for (int row = 0; row < layout.blockHeight; ++row) {
            // Rows below the view's own text lines are paper in the sheet.
            const bool own = row < one.blockHeight;
            for (int col = 0; col < size; ++col) {
                const std::size_t at = (static_cast<std::size_t>(y + row) * static_cast<std::size_t>(sheet.width) +
                                        static_cast<std::size_t>(x + col));
                inBlock[at] = own;
                if (!own) continue;
                const std::size_t there =
                    (static_cast<std::size_t>(one.cellY(0) + row) * static_cast<std::size_t>(alone.width) +
                     static_cast<std::size_t>(one.cellX(0) + col)) * 3;
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(sheet.rgb[at * 3 + static_cast<std::size_t>(c)], alone.rgb[there + static_cast<std::size_t>(c)])
                        << "block row " << row << ", column " << col;
            }
        }
    }
    long long inked = 0;
    for (std::size_t at = 0; at < inBlock.size(); ++at)
        if (!inBlock[at])
            for (int c = 0; c < 3; ++c) inked += sheet.rgb[at * 3 + static_cast<std::size_t>(c)] != 255;
    EXPECT_EQ(inked, 0) << "values off white outside the blocks";
}

TEST(ContactSheet, TextLinesWrapAtTheCellWidth) {
    EXPECT_EQ(contactTextLines("62.9@0.0,0.0,9.0,9.0", 33), std::vector<std::string>{"62.9@0.0,0.0,9.0,9.0"});
    EXPECT_EQ(contactTextLines("62.9@0.0,0.0,9.0,9.0", 8),
              (std::vector<std::string>{"62.9@0.0", ",0.0,9.0", ",9.0"}));
    // A long text makes every block taller, so that the grid stays regular.
    const ContactSheetLayout shortOnly = contactSheetLayout({FULL_62, FULL_62}, 200, 4);
    const SeedView deeper{31.9435, {{3.3333333333333335, 4.444444444444445}, {3.4444444444444446, 4.555555555555555}}};
    const ContactSheetLayout withLong = contactSheetLayout({FULL_62, deeper}, 200, 4);
    EXPECT_EQ(shortOnly.textLines, 1);
    EXPECT_GT(withLong.textLines, 1);
    EXPECT_GT(withLong.blockHeight, shortOnly.blockHeight);
    EXPECT_EQ(withLong.cellY(1), shortOnly.cellY(1));  // one grid row
    EXPECT_EQ(textScale(200), 1);
    EXPECT_EQ(textScale(450), 2);
}

// Bad sources and sizes are refused before anything is written.
TEST(ContactSheet, RefusesBadSourcesAndSizes) {
    TempDir dir;
    test_support::WorkingDir here(dir.path());
    writeFile("bad.txt", "62.9\nnot a view\n");
    writeFile("empty.txt", "\n");
    writeFile("ok.txt", "62.9\n");
    std::string err;
    EXPECT_EQ(runTool("--contact-sheet bad.txt -o out.png", dir, &err), 2);
    EXPECT_NE(err.find("bad.txt: line 2: "), std::string::npos) << err;
    EXPECT_EQ(runTool("--contact-sheet missing.txt -o out.png", dir, &err), 2);
    EXPECT_NE(err.find("missing.txt: cannot open it"), std::string::npos) << err;
    EXPECT_EQ(runTool("--contact-sheet empty.txt -o out.png", dir, &err), 2);
    EXPECT_NE(err.find("at least one view"), std::string::npos) << err;
    EXPECT_EQ(runTool("--contact-sheet ok.txt -o out.png --size 8", dir, &err), 2);
    EXPECT_EQ(runTool("--contact-sheet ok.txt -o out.png --columns 0", dir, &err), 2);
    EXPECT_EQ(runTool("--contact-sheet ok.txt -o out.png --seed 3", dir, &err), 2);
    EXPECT_EQ(runTool("--contact-sheet ok.txt", dir, &err), 2);
    EXPECT_EQ(runTool("--view 62.9 --size 10 -o out.png --columns 3", dir, &err), 2);
    EXPECT_FALSE(fs::exists("out.png"));
    // Too many views for one sheet: named with the sheet's size.
    std::vector<SeedView> many(2000, FULL_62);
    EXPECT_THROW(contactSheetLayout(many, 4096, 1), std::runtime_error);
    EXPECT_THROW(contactSheetLayout({}, 200, 4), std::runtime_error);
    EXPECT_EQ(runTool("--contact-sheet ok.txt -o out.png", dir, &err), 0) << err;
    EXPECT_EQ(textChunk("out.png", "Views"), "62.9@0.0,0.0,9.0,9.0\n");
}

// Views in palettes are kept with their palettes: the list holds their
// texts, each thumbnail and each contact sheet cell is the command line's
// picture of the view, and a palette of many colours still fits a file
// name.
TEST(KeptLibrary, ViewsInPalettesKeepTheirPalettes) {
    TempDir dir;
    test_support::WorkingDir here(dir.path());
    std::string ramp;
    for (int k = 0; k < 256; ++k) {
        char colour[8];
        std::snprintf(colour, sizeof colour, "%02x%02x%02x", k, 255 - k, (k * 7) % 256);
        if (k > 0) ramp += '.';
        ramp += colour;
    }
    const std::vector<SeedView> views{
        parseViewText("62.9@3,3,6,6;palette=7"),
        parseViewText("62.9@3,3,6,6;palette=7;cycle=0.5"),
        parseViewText("31.9435;palette=" + ramp),
        CENTRE_62,
    };
    KeptLibrary library;
    library.load();
    for (const SeedView& v : views) ASSERT_TRUE(library.keep(v)) << viewText(v);
    EXPECT_EQ(readFile("kept/kept.txt"), viewListText(views));
    KeptLibrary restarted;
    restarted.load();
    EXPECT_EQ(restarted.views(), views);
    for (std::size_t k = 0; k < views.size(); ++k) {
        const std::string text = viewText(views[k]);
        const std::string thumbnail = library.thumbnailPath(views[k]);
        ASSERT_TRUE(fs::exists(thumbnail)) << thumbnail;
        EXPECT_LE(fs::path(thumbnail).filename().string().size(), 255u);
        const std::string cell = "cell" + std::to_string(k) + ".png";
        ASSERT_EQ(runTool("--view '" + text + "' --size 200 -o " + cell, dir), 0) << text;
        EXPECT_TRUE(readPng(thumbnail).rgb == readPng(cell).rgb) << text;
        EXPECT_EQ(textChunk(thumbnail, "View"), text);
    }
    ASSERT_EQ(runTool("--contact-sheet kept -o sheet.png --size 200 --columns 2", dir), 0);
    const Picture sheet = readPng("sheet.png");
    const ContactSheetLayout layout = contactSheetLayout(views, 200, 2);
    for (std::size_t k = 0; k < views.size(); ++k) {
        const int index = static_cast<int>(k);
        EXPECT_TRUE(crop(sheet, layout.cellX(index), layout.cellY(index), 200).rgb ==
                    readPng("cell" + std::to_string(k) + ".png").rgb)
            << viewText(views[k]);
    }
}
