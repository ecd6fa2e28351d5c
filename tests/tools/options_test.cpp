// quorvane-render's arguments read in the same process: each argument list
// gives a request (the fields that matter, written out by `summary`) or a
// refusal with its message.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "explorer.hpp"
#include "number_text.hpp"
#include "random.hpp"
#include "test_support.hpp"
#include "tool_arguments.hpp"
#include "tool_options.hpp"

using namespace image_util;
using namespace render_cli;

namespace {

std::string windowText(const ZoomWindow& w) {
    return NumberText(w.first.row) + "," + NumberText(w.first.col) + "," + NumberText(w.second.row) + "," +
           NumberText(w.second.col);
}

// What a request asks for, as words: only what differs from a request of
// no options, so that a field set by mistake shows.
std::string summary(const ToolRequest& r) {
    const ToolRequest none;
    std::vector<std::string> words;
    const auto add = [&](bool differs, const std::string& word) {
        if (differs) words.push_back(word);
    };
    if (!r.info.empty()) {
        const std::string version = std::string(PROGRAM) + " (Quorvane) ";
        if (r.info == helpText())
            words.push_back("help");
        else if (r.info.rfind(version, 0) == 0 && r.info.size() > version.size() && r.info.back() == '\n' &&
                 r.info.find('\n') == r.info.size() - 1)
            words.push_back("version");
        else
            words.push_back("info=" + r.info);
    }
    const View& v = r.view;
    add(v.seed != none.view.seed, "seed=" + NumberText(v.seed));
    add(!v.genome.empty(), "genome=" + v.genome);
    add(v.window != none.view.window, "window=" + windowText(v.window));
    add(v.size != none.view.size || v.height != none.view.height,
        "size=" + std::to_string(v.size) + (v.height ? "x" + std::to_string(v.height) : ""));
    add(v.style.thresholded, "threshold");
    add(v.style.supersample != none.view.style.supersample, "supersample=" + std::to_string(v.style.supersample));
    add(r.dpi != none.dpi, "dpi=" + std::to_string(r.dpi));
    add(r.printTree, "tree");
    add(r.output != none.output, "o=" + r.output);
    const MovieArguments& m = r.movie;
    add(m.output != none.movie.output, "movie=" + m.output);
    add(m.folder, "folder");
    add(!(m.range == none.movie.range), "frames=" + std::to_string(m.range.first) + ":" +
                                            std::to_string(m.range.last) + "/" + std::to_string(m.range.frames));
    add(m.fps != none.movie.fps, "fps=" + std::to_string(m.fps));
    add(m.start.has_value(), "start=" + (m.start ? windowText(*m.start) : ""));
    add(m.framesFrom != none.movie.framesFrom, "join-frames=" + m.framesFrom);
    const SheetArguments& s = r.sheet;
    add(s.source != none.sheet.source, "sheet=" + s.source);
    add(s.cellSize != none.sheet.cellSize, "cell=" + std::to_string(s.cellSize));
    add(s.columns != none.sheet.columns, "columns=" + std::to_string(s.columns));
    add(r.part.has_value(), "part=" + (r.part ? std::to_string(r.part->index) + "/" + std::to_string(r.part->count) : ""));
    add(r.joinParts != none.joinParts, "join-parts=" + r.joinParts);
    add(r.atlas.range.first != none.atlas.range.first || r.atlas.range.end != none.atlas.range.end,
        "seeds=" + std::to_string(r.atlas.range.first) + ":" + std::to_string(r.atlas.range.end));
    add(r.atlas.thumbs != none.atlas.thumbs, "thumbs=" + std::to_string(r.atlas.thumbs));
    add(r.children.parent.has_value(), "children=" + (r.children.parent ? genomeText(*r.children.parent) : "") +
                                           " count=" + std::to_string(r.children.count));
    std::string out;
    for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
    return out;
}

// The outcome as one text: the summary of the request, or "usage: " or
// "input: " and the message of a refusal.
std::string outcome(const std::vector<std::string>& arguments, bool terminal) {
    const auto parsed = parseArguments(arguments, terminal);
    if (const auto* error = std::get_if<ArgumentError>(&parsed))
        return (error->kind == ArgumentError::Kind::Usage ? "usage: " : "input: ") + error->message;
    return summary(std::get<ToolRequest>(parsed));
}

// `line` split at spaces; "''" stands for an empty argument.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string word; in >> word;) out.push_back(word == "''" ? "" : word);
    return out;
}

struct Case {
    std::string args;
    std::string expected;   // summary(request), or "usage: MESSAGE" / "input: MESSAGE"
    bool terminal = false;  // standard output is a terminal
};

void check(const Case& c) {
    SCOPED_TRACE(c.args + (c.terminal ? " (standard output a terminal)" : ""));
    EXPECT_EQ(outcome(words(c.args), c.terminal), c.expected);
}

// Each test in a folder of its own, holding a picture saved at 30 x 20,
// supersampled by 2, for --from.
class Options : public ::testing::Test {
protected:
    void SetUp() override {
        Mt19937 rng;
        const View saved{62.9, {{3, 3}, {6, 6}}, 30, false, 2, 20};
        quorvane::writeViewPicture(dir / "saved.png", saved, rng, [](long long, long long) { return true; });
    }
    test_support::TempDir dir;
    test_support::WorkingDir here{dir.path()};
};

}  // namespace

TEST_F(Options, Pictures) {
    const Case cases[] = {
        {"--seed 62.9 --size 48 -o x.png", "seed=62.9 size=48 o=x.png"},
        {"--seed 1 --window 1,2,4,8 --size 37 --threshold --supersample 3 --dpi 300 -o x.png",
         "seed=1.0 window=1.0,2.0,4.0,8.0 size=37 threshold supersample=3 dpi=300 o=x.png"},
        {"--view 62.9@3,3,6,6 --size 3840x2160 -o POSTER.PNG", "seed=62.9 window=3.0,3.0,6.0,6.0 size=3840x2160 o=POSTER.PNG"},
        // Equal sides are a square picture; "=VALUE" is a value too.
        {"--seed=5 --size=8x8 -o x.png", "seed=5.0 size=8 o=x.png"},
        // Only long names take "=VALUE".
        {"--seed 5 --size 8 -o=x.png", "usage: unknown option \"-o=x.png\""},
        {"--size 1X65535 --seed 0.0001 -o x.png", "seed=0.0001 size=1x65535 o=x.png"},
        {"--seed 1 --size 8 -o notes.txt --force-name", "seed=1.0 size=8 o=notes.txt"},
        // Standard output, unless it is a terminal.
        {"--seed 1 --size 8 -o -", "seed=1.0 size=8 o=-"},
        {"--seed 1 --size 8 -o -", "usage: -o - writes the PNG to standard output, which is a terminal: redirect it "
                                   "to a file or a program, or give -o a file name", true},
        // The tree alone needs no size and no -o.
        {"--seed 5 --print-tree", "seed=5.0 tree"},
        {"--view 5@1,1,2,2 --print-tree --size 8 -o x.png", "seed=5.0 window=1.0,1.0,2.0,2.0 size=8 tree o=x.png"},
        // From a saved picture: its view, size and supersampling; without -o
        // beside it, named by its size.
        {"--from saved.png", "seed=62.9 window=3.0,3.0,6.0,6.0 size=30x20 supersample=2 o=saved-30x20.png"},
        {"--from saved.png --size 60", "seed=62.9 window=3.0,3.0,6.0,6.0 size=60x40 supersample=2 o=saved-60x40.png"},
        {"--from saved.png --size 12x12 --supersample 1 --dpi 72 -o y.png",
         "seed=62.9 window=3.0,3.0,6.0,6.0 size=12 dpi=72 o=y.png"},
        {"--from saved.png --print-tree", "seed=62.9 window=3.0,3.0,6.0,6.0 size=30x20 supersample=2 tree"},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(Options, Movies) {
    const Case cases[] = {
        {"--view 62.9@4,4,5,5 --movie zoom.mp4 --frames 300 --size 1080",
         "seed=62.9 window=4.0,4.0,5.0,5.0 size=1080 movie=zoom.mp4 frames=0:300/300"},
        {"--view 62.9@4,4,5,5 --movie frames/ --frames 10:20/300 --size 64x36 --start-view 62.9@0,0,9,9 --threshold "
         "--supersample 2",
         "seed=62.9 window=4.0,4.0,5.0,5.0 size=64x36 threshold supersample=2 movie=frames/ folder frames=10:20/300 "
         "start=0.0,0.0,9.0,9.0"},
        {"--seed 7 --movie zoom.mp4 --frames 2 --size 16254 --fps 240", "seed=7.0 size=16254 movie=zoom.mp4 frames=0:2/2 fps=240"},
        {"--movie zoom.mp4 --frames-from frames/ --fps 24", "movie=zoom.mp4 fps=24 join-frames=frames/"},
        {"--view 1@0,0,1,1 --movie m.avi --frames 2 --size 8",
         "usage: --movie \"m.avi\" names neither an MP4 file (.mp4) nor a folder (/)"},
        {"--view 1@0,0,1,1 --movie m.mp4 --frames 0:1/2 --size 8",
         "usage: --frames 0:1/2 makes part of a movie: it goes into a folder (--movie DIR/)"},
        {"--view 1@0,0,1,1 --movie m.mp4 --frames 2 --size 8 --fps 0", "usage: --fps: \"0\" is out of range 1 to 240"},
        {"--view 1@0,0,1,1 --movie m/ --frames 2 --size 8 --fps 30",
         "usage: --fps is for MP4 files; give it when joining the frames"},
        {"--view 1@0,0,1,1 --movie m.mp4 --frames 2 --size 16255",
         "usage: --size 16255 is out of range for a movie: 1 to 16254, the largest FFmpeg's H.264 takes"},
        {"--view 1@0,0,1,1 --movie m.mp4 --frames 2 --size 16384x16383",
         "usage: --size 16384x16383 is out of range for a movie: 1 to 16254 a side, or up to 16384 with no more "
         "pixels, as FFmpeg's H.264 takes"},
        {"--view 1@0,0,1,1 --movie m.mp4 --frames 2", "usage: --size is missing"},
        {"--view 1@0,0,1,1 --movie m.mp4 --size 8", "usage: --frames is missing"},
        {"--view 1@0,0,1,1 --movie m.mp4 --frames 2 --size 8 --start-view 2@0,0,9,9",
         "usage: --start-view has seed 2.0, the view 1.0: a movie shows one seed"},
        {"--view 1@0,0,1,1 --movie m.mp4 --frames 2 --size 8 --dpi 300",
         "usage: --dpi is for pictures; a movie has no print resolution"},
        {"--view 1@0,0,1,1 --movie m.mp4 --frames 2 --size 8 -o x.png", "usage: --movie and -o exclude each other"},
        {"--movie '' --frames-from f/", "usage: --movie is empty"},
        {"--movie m.mp4 --frames-from f/ --size 8", "usage: --frames-from and --size exclude each other"},
        {"--movie m/ --frames-from f/", "usage: --frames-from joins frames into an MP4 file, not into a folder"},
        {"--movie m.mp4 --frames-from ''", "usage: --frames-from is empty"},
        {"--seed 1 --size 8 --frames 3 -o x.png", "usage: --frames needs --movie or --loop"},
        {"--frames-from f/", "usage: --frames-from needs --movie"},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(Options, ContactSheets) {
    const Case cases[] = {
        {"--contact-sheet kept -o sheet.png", "o=sheet.png sheet=kept"},
        {"--contact-sheet views.txt --size 16 --columns 256 -o sheet.png", "o=sheet.png sheet=views.txt cell=16 columns=256"},
        {"--contact-sheet kept --size 4097 -o sheet.png", "usage: --size: \"4097\" is out of range 16 to 4096"},
        {"--contact-sheet kept --size 20x20 -o sheet.png", "usage: --size: \"20x20\" has characters after the number"},
        {"--contact-sheet kept --columns 0 -o sheet.png", "usage: --columns: \"0\" is out of range 1 to 256"},
        {"--contact-sheet kept", "usage: -o is missing"},
        {"--contact-sheet '' -o sheet.png", "usage: --contact-sheet is empty"},
        {"--contact-sheet kept --seed 1 -o sheet.png", "usage: --contact-sheet and --seed exclude each other"},
        {"--contact-sheet kept --movie m.mp4 -o sheet.png", "usage: --contact-sheet and --movie exclude each other"},
        {"--seed 1 --size 8 --columns 3 -o x.png", "usage: --columns needs --contact-sheet"},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(Options, PartsAndJoins) {
    const Case cases[] = {
        {"--seed 62.9 --size 4096 --part 2/4 -o p2", "seed=62.9 size=4096 o=p2 part=2/4"},
        {"--from saved.png --size 64x64 --part 0/1 -o p0",
         "seed=62.9 window=3.0,3.0,6.0,6.0 size=64 supersample=2 o=p0 part=0/1"},
        // A single N keeps the saved shape, which is not square.
        {"--from saved.png --size 64 --part 0/1 -o p0",
         "usage: --part makes square pictures in parts: give --size a single N"},
        {"--join-parts parts/ -o big.png", "o=big.png join-parts=parts/"},
        {"--seed 1 --size 8 --part 0/2", "usage: -o is missing"},
        {"--seed 1 --print-tree --size 8 --part 0/2", "usage: --part needs -o PART, the part file to write"},
        {"--seed 1 --size 8 --part 0/2 -o -", "usage: --part writes a part file, which is rewritten at its start once "
                                              "complete, not standard output: give -o a name"},
        {"--seed 1 --size 8x9 --part 0/2 -o p", "usage: --part makes square pictures in parts: give --size a single N"},
        {"--seed 1 --size 8 --part 0/2 --dpi 3 -o p", "usage: --part writes no print resolution: leave out --dpi"},
        {"--seed 1 --size 8 --part 0/2 --movie m.mp4 --frames 2", "usage: --part and --movie exclude each other"},
        {"--join-parts parts/", "usage: --join-parts needs -o OUT.png, the picture to write"},
        {"--join-parts parts/ -o -", "usage: --join-parts writes a file, not standard output: give -o a name"},
        {"--join-parts '' -o big.png", "usage: --join-parts is empty"},
        {"--join-parts parts/ --seed 1 -o big.png", "usage: --join-parts and --seed exclude each other"},
        {"--join-parts parts/ -o big.jpg", "usage: -o \"big.jpg\" does not end in .png: the file is always a PNG, "
                                           "and another extension would make other programs take it for something "
                                           "else (--force-name writes it under this name all the same)"},
    };
    for (const Case& c : cases) check(c);
    // The parser's refusals of part indexes are those of parsePartIndex and
    // of the strips a picture has: their texts are theirs.
    for (const char* bad : {"--part 2/2", "--part 0/0", "--part 0/99"}) {
        SCOPED_TRACE(bad);
        const std::string got = outcome(words(std::string("--seed 1 --size 8 -o p ") + bad), false);
        EXPECT_EQ(got.rfind("usage: ", 0), 0u) << got;
    }
}

TEST_F(Options, BredViewsAndChildren) {
    const Case cases[] = {
        {"--view 62.9~3~11@3,3,6,6 --size 8 -o x.png", "seed=62.9 genome=62.9~3~11 window=3.0,3.0,6.0,6.0 size=8 o=x.png"},
        {"--view (62.90*31.9435)~2 --print-tree", "seed=62.9 genome=(62.9*31.9435)~2 tree"},
        {"--view 62.9~0@3,3,6,6 --size 8 -o x.png",
         "usage: view \"62.9~0@3,3,6,6\": genome \"62.9~0\" at character 6: the child number \"0\" starts with 0 "
         "(children are 1 to 9999, written without leading zeros)"},
        {"--view (62.9*31.9435)@1,1,2,2 --size 8 -o x.png",
         "usage: view \"(62.9*31.9435)@1,1,2,2\": genome \"(62.9*31.9435)\" at character 15: a crossing must be "
         "followed by \"~K\", the child taken of it, found the end of the text"},
        {"--seed 62.9~3 --size 8 -o x.png", "usage: --seed: \"62.9~3\" has characters after the number"},
        {"--children 62.9~3", "children=62.9~3 count=16"},
        {"--children 62.90 --count 9999", "children=62.9 count=9999"},
        {"--children (62.9*31.9435) --count 4", "children=(62.9*31.9435) count=4"},
        {"--children 62.9 --count 0", "usage: --count: \"0\" is out of range 1 to 9999"},
        {"--count 3", "usage: --count needs --children"},
        {"--children 62.9 --size 8", "usage: --children and --size exclude each other"},
        {"--children 62.9~", "usage: --children: genome \"62.9~\" at character 6: expected a child number 1 to 9999 "
                             "after \"~\", found the end of the text"},
        {"--view 62.9~3@4,4,5,5 --start-view 62.9@1,1,8,8 --movie f/ --frames 3 --size 8",
         "usage: --start-view has seed 62.9, the view 62.9~3: a movie shows one seed"},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(Options, AtlasOfSeeds) {
    const Case cases[] = {
        {"--seeds 10000:10100 -o atlas/", "o=atlas/ seeds=10000:10100"},
        {"--seeds 10000:1000000 --thumbs 64 -o atlas/", "o=atlas/ seeds=10000:1000000 thumbs=64"},
        {"--seeds 10000:10100 -o atlas", "usage: --seeds writes into a folder: -o \"atlas\" must end in /"},
        {"--seeds 10000:10100", "usage: --seeds needs -o DIR/, the folder for the atlas"},
        {"--seeds 10000:10100 -o -", "usage: --seeds writes a folder, not standard output: give -o a name"},
        {"--seeds 10000:10100 --thumbs 0 -o atlas/", "usage: --thumbs: \"0\" is out of range 1 to 16384"},
        {"--thumbs 8 -o atlas.png", "usage: --thumbs needs --seeds"},
        {"--seeds 10000:10100 --join-parts p/ -o atlas/", "usage: --join-parts and --seeds exclude each other"},
        {"--seeds 10000:10100 --size 8 -o atlas/", "usage: --seeds and --size exclude each other"},
    };
    for (const Case& c : cases) check(c);
    // A range outside 10000 to 1000000 is refused by parseSeedRange, in its words.
    const std::string outside = outcome(words("--seeds 1:2 -o atlas/"), false);
    EXPECT_EQ(outside.rfind("usage: ", 0), 0u) << outside;
    EXPECT_NE(outside.find("1:2"), std::string::npos) << outside;
    // A range the wrong way round is called reversed, even where its ends
    // are out of range too; an empty one holds no seeds.
    const std::pair<const char*, const char*> reversed[] = {
        {"--seeds 20000:10000 -o atlas/", "\"20000:10000\" is reversed: its end 10000 is below its first 20000; give "
                                          "the smaller number first (--seeds 10000:20000)"},
        {"--seeds 2000000:5 -o atlas/", "is reversed: its end 5 is below its first 2000000"},
        {"--seeds 20000:20000 -o atlas/", "holds no seeds: its end 20000 is not above its first 20000"},
    };
    for (const auto& [args, message] : reversed) {
        const std::string got = outcome(words(args), false);
        EXPECT_EQ(got.rfind("usage: ", 0), 0u) << got;
        EXPECT_NE(got.find(message), std::string::npos) << got;
        EXPECT_EQ(got.find("out of range"), std::string::npos) << got;
    }
}

TEST_F(Options, RefusedArgumentLists) {
    const Case cases[] = {
        {"", "usage: no arguments"},
        {"--seed 1 --size 8 --bogus -o x.png", "usage: unknown option \"--bogus\""},
        {"--seed 1 --size 8 stray -o x.png", "usage: unexpected argument \"stray\""},
        {"--seed 1 --size 8 --seed 2 -o x.png", "usage: --seed given twice"},
        {"-h --help", "usage: --help given twice"},
        {"--seed 1 --size 8 -o", "usage: -o needs a value OUT.png"},
        {"--seed 1 --size", "usage: --size needs a value N|WxH"},
        {"--seed 1 --size 8 --threshold=yes -o x.png", "usage: --threshold takes no value"},
        {"--version=2", "usage: --version takes no value"},
        // What is missing.
        {"--seed 1 -o x.png", "usage: --size is missing"},
        {"--size 8 -o x.png", "usage: --seed, --view or --from is missing"},
        {"--window 0,0,1,1 --size 8 -o x.png", "usage: --window needs --seed"},
        {"--seed 1 --size 8", "usage: -o is missing"},
        {"--seed 1 --size 8 -o ''", "usage: -o is empty"},
        {"--seed 1 --size 8 --force-name", "usage: --force-name needs -o"},
        // What excludes what.
        {"--view 62.9 --seed 62.9 --size 8 -o x.png", "usage: --view and --seed exclude each other"},
        {"--view 62.9 --window 1,2,3,4 --size 8 -o x.png", "usage: --view and --window exclude each other"},
        {"--view 62.9 --from saved.png -o x.png", "usage: --view and --from exclude each other"},
        {"--from saved.png --threshold -o x.png", "usage: --from and --threshold exclude each other"},
        {"--seed 1 --size 8 --print-tree -o -", "usage: --print-tree and -o - both write to standard output: give -o "
                                                "a file name"},
        // Numbers out of range or not numbers.
        {"--seed 1 --size 0 -o x.png", "usage: --size: \"0\" is out of range 1 to 65535"},
        {"--seed 1 --size 65536 -o x.png", "usage: --size: \"65536\" is out of range 1 to 65535"},
        {"--seed 1 --size 12x -o x.png", "usage: --size \"12x\" height: \"\" is empty, expected a whole number"},
        {"--seed 1 --size x12 -o x.png", "usage: --size: \"x12\" is not a whole number"},
        {"--seed 1 --size 0x5 -o x.png", "usage: --size \"0x5\" width: \"0\" is out of range 1 to 65535"},
        {"--seed 1 --size 8 --supersample 9 -o x.png", "usage: --supersample: \"9\" is out of range 1 to 8"},
        {"--seed 1 --size 8 --dpi 0 -o x.png", "usage: --dpi: \"0\" is out of range 1 to 100000"},
        {"--seed 1 --size 8 --dpi 100001 -o x.png", "usage: --dpi: \"100001\" is out of range 1 to 100000"},
        {"--seed abc --size 8 -o x.png", "usage: --seed: \"abc\" is not a number"},
        {"--seed -5 --size 8 -o x.png", "usage: --seed -5.0 is not above 0"},
        {"--seed 1 --size 8 -o x.jpg", "usage: -o \"x.jpg\" does not end in .png: the file is always a PNG, and "
                                       "another extension would make other programs take it for something else "
                                       "(--force-name writes it under this name all the same)"},
        // A --from file that cannot be read is bad input, not a misuse.
        {"--from missing.png --size 8 -o x.png",
         "input: missing.png: cannot open (No such file or directory)"},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(Options, HelpAndVersion) {
    const Case cases[] = {
        {"--help", "help"},
        {"-h", "help"},
        {"--version", "version"},
        // Asked for with other options, they alone are done.
        {"--seed 1 --help", "help"},
        {"--version --size 0", "version"},
        // The list is read first: what it cannot take is still refused.
        {"--help --bogus", "usage: unknown option \"--bogus\""},
    };
    for (const Case& c : cases) check(c);
}

TEST(OptionTable, EveryOptionIsInTheHelpAndTakenByTheParser) {
    const std::string help = helpText();
    for (const Option& o : options()) {
        SCOPED_TRACE(o.name);
        const std::string head = std::string("\n  ") + o.name + (o.valueName ? std::string(" ") + o.valueName : "");
        EXPECT_TRUE(help.find(head + " ") != std::string::npos || help.find(head + "\n") != std::string::npos)
            << "not at the start of a line in --help";
        // Given alone, an option is never unknown: it is read, or asks for
        // its value or for what it goes with.
        const std::string got = outcome({o.name}, false);
        EXPECT_EQ(got.find("unknown option"), std::string::npos) << got;
        if (o.valueName) {
            EXPECT_EQ(got, std::string("usage: ") + o.name + " needs a value " + o.valueName);
        }
    }
    EXPECT_EQ(findOption("--no-such-option"), nullptr);
    // The contact sheet's cells are named as --size, which is an option.
    EXPECT_EQ(help.find("--size-pixel"), std::string::npos);
    const Option* sheet = findOption("--contact-sheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_NE(std::string(sheet->help).find("cells of --size N pixels a side (default 200)"), std::string::npos);
}

// The manual page's options between its two markers are exactly
// manOptions(); on a difference the test prints the text to paste in.
TEST(OptionsManPage, IsGeneratedFromTheTable) {
    std::ifstream in(std::string(QUORVANE_SOURCE_DIR) + "/packaging/quorvane-render.1");
    ASSERT_TRUE(in) << "packaging/quorvane-render.1 not found";
    std::stringstream all;
    all << in.rdbuf();
    const std::string page = all.str();
    const std::string begin = ".\\\" options: generated from tools/tool_options.cpp; the options test prints it\n";
    const std::string end = ".\\\" end of options\n";
    const std::size_t from = page.find(begin);
    ASSERT_NE(from, std::string::npos) << "no marker " << begin;
    const std::size_t to = page.find(end, from);
    ASSERT_NE(to, std::string::npos) << "no marker " << end;
    EXPECT_EQ(page.substr(from + begin.size(), to - from - begin.size()), manOptions())
        << "packaging/quorvane-render.1's options should read:\n" << manOptions();
    // Every option heads an entry, the other name of one with it: the
    // names on the line after each ".TP", as the package's test reads them.
    std::vector<std::string> listed, expected;
    std::istringstream lines(manOptions());
    bool tagLine = false;
    for (std::string line; std::getline(lines, line);) {
        if (tagLine) {
            std::istringstream fields(line);
            for (std::string field; fields >> field;) {
                if (field.rfind("\\-", 0) != 0) continue;
                std::string name;
                for (const char c : field)
                    if (c != '\\' && c != '"' && c != ',') name += c;
                listed.push_back(name);
            }
        }
        tagLine = line == ".TP";
    }
    for (const Option& o : options()) expected.emplace_back(o.name);
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
}
