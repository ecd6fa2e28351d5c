// quorvane-render: renders a picture to a PNG file from the command line,
// with the same pixels and text chunks as the program's Save Image.
//
// Every option is a row of OPTIONS below; the parser and --help are both
// made from that table, so that --help lists exactly what is accepted.
// Reading the arguments has two steps: the table turns the argument list
// into options and their values (unknown options, missing values and
// repeats are refused there), then `interpret` checks what goes with what
// and reads the values.
//
// With -o - the PNG goes to standard output, as a filter's output does
// (refused when that is a terminal); its bytes are those of the file.
//
// With --movie it makes a zoom movie instead (movie.hpp): an MP4 file, or
// frames as PNG files in a folder, all of them or a range of them so that
// machines can share the work, or it joins such frames into an MP4 file.
//
// The environment variable QUORVANE_ISA (baseline, avx2 or avx512) forces
// the engine's instruction set level; the pixels are the same at each. A
// level this processor lacks, or any other value, is refused (status 1).
//
// With --contact-sheet it makes a contact sheet (contact_sheet.hpp) of a
// kept library or a list of views.
//
// Exit status: 0 done, 1 the picture could not be made or written, 2 bad
// arguments (including a --from file that cannot be read as a saved
// picture, or a library or list that cannot be read), 130 interrupted.
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "contact_sheet.hpp"
#include "explorer.hpp"
#include "expr_tree.hpp"
#include "kept_library.hpp"
#include "atlas.hpp"
#include "movie.hpp"
#include "number_text.hpp"
#include "picture_parts.hpp"
#include "picture_shape.hpp"
#include "png_reader.hpp"
#include "png_writer.hpp"
#include "progress.hpp"
#include "random.hpp"
#include "replace_file.hpp"
#include "supersample.hpp"
#include "view_list.hpp"
#include "view_texts.hpp"

#ifndef QUORVANE_VERSION
#define QUORVANE_VERSION "unknown"
#endif

using namespace image_util;

namespace {

constexpr const char* PROGRAM = "quorvane-render";

// ---------------------------------------------------------------------------
// The options.

enum class Kind {
    Flag,   // on when given
    Value,  // takes the next argument (or "=VALUE") as its value
    Info,   // prints something and ends the program: nothing else is done
};

struct Option {
    const char* name;
    const char* valueName;  // shown in --help; nullptr for flags
    const char* help;
    Kind kind;
    const char* sameAs = nullptr;  // another name of this option: read as if that one were given
};

constexpr Option OPTIONS[] = {
    {"--seed", "S", "the seed: any finite number above 0 (the window draws 1.0 to 99.9999)", Kind::Value},
    {"--window", "R1,C1,R2,C2",
     "the part of the plane shown: the first corner's row and column, then the second's; default 0,0,9,9",
     Kind::Value},
    {"--view", "SEED@R1,C1,R2,C2", "seed and window in one text, as the window shows them; instead of --seed "
     "and --window", Kind::Value},
    {"--from", "SAVED.png", "the seed, window, thresholding and supersampling saved in a picture made by "
     "Quorvane; without --size at the size it was saved at (its PNG header); without -o the picture goes beside "
     "it as SAVED-N.png (SAVED-WxH.png when not square)", Kind::Value},
    {"--size", "N|WxH", "pixels along each side (N x N), or W wide and H high, each side 1 to 65535; for a movie 1 "
     "to 16254, or W x H up to 16384 a side with no more pixels. A picture that is not square shows the view's "
     "rows (columns) and widens the window along its longer side about its centre, keeping the pixels square. With --from: N along the saved picture's longer "
     "side, keeping its shape",
     Kind::Value},
    {"--dpi", "N", "print resolution: a pHYs chunk of N dots per inch (as pixels per metre, rounded), 1 to 100000; "
     "default none", Kind::Value},
    {"--threshold", nullptr, "every channel to 0 or 255 (eight colours), as the window's Image Thresholding",
     Kind::Flag},
    {"--supersample", "N", "smooth: each pixel the rounded mean of an N x N block of the picture rendered at N "
     "times the size, N from 1 to 8 (default 1, or what --from saved); takes N^2 times as long", Kind::Value},
    {"-o", "OUT.png", "the file to write; a file already there is replaced only once the new one is complete. "
     "- writes the PNG to standard output, which must not be a terminal", Kind::Value},
    {"--force-name", nullptr, "write -o's file even though its name does not end in .png (it is a PNG all the same)",
     Kind::Flag},
    {"--movie", "OUT.mp4|DIR/", "make a zoom movie from --start-view to the view given: H.264 in an MP4 file "
     "(odd sizes padded by one pixel), or with a name ending in / PNG frames DIR/frame_00000.png ... each "
     "with its view's text chunks; the folder is made when missing", Kind::Value},
    {"--frames", "F|A:B/F", "the movie's frame count F; A:B/F makes only frames A to B-1 of F, into a folder, "
     "identical to the same frames of a whole run", Kind::Value},
    {"--fps", "N", "frames a second of the MP4 file, 1 to 240; default 30", Kind::Value},
    {"--start-view", "SEED@R1,C1,R2,C2", "where the movie starts, the same seed as the view; default the full "
     "window. The width shrinks (or grows) by the same factor every frame towards the point that keeps its "
     "place; equal sizes pan in a straight line", Kind::Value},
    {"--frames-from", "DIR", "with --movie OUT.mp4: join the PNG frames in DIR (frame_00000.png upwards) into "
     "the MP4 file", Kind::Value},
    {"--contact-sheet", "LIBRARY|LIST", "make a contact sheet instead: the views of a kept library (its folder, "
     "e.g. kept, or its kept.txt) or of a text file of view texts, one a line, as a grid of --size-pixel cells "
     "(default 200) in --columns columns, each view's text written beneath its cell; the PNG's \"Views\" text "
     "chunk lists the views in order", Kind::Value},
    {"--columns", "C", "the contact sheet's columns, 1 to 256; default 4", Kind::Value},
    {"--part", "I/K", "make part I of K of the picture (I from 0 to K-1): a run of whole strips of the encoder's "
     "rows, written to -o as a part file that names its picture; one process or machine a part", Kind::Value},
    {"--join-parts", "DIR", "join the part files in DIR (every part of one picture, each once, nothing else) into "
     "the PNG file -o OUT.png without compressing again: the file one process writes, byte for byte", Kind::Value},
    {"--seeds", "A:B", "judge the seeds k/10000 for k from A to B-1 (within 10000 to 1000000) on every core, into "
     "DIR/seeds_A-B.csv with -o DIR/: plainness as New Image judges it, PNG size, mean colour, colour entropy",
     Kind::Value},
    {"--thumbs", "N", "with --seeds: also each seed's picture at N x N, DIR/thumbs/SEED.png, with its view",
     Kind::Value},
    {"--print-tree", nullptr, "write the seed's expression tree to standard output (every bit of its colours); "
     "without -o it renders nothing and needs no --size", Kind::Flag},
    {"--help", nullptr, "show this text and exit", Kind::Info},
    {"-h", nullptr, "the same as --help", Kind::Info, "--help"},
    {"--version", nullptr, "show the version and exit", Kind::Info},
};

constexpr const char* USAGE[] = {
    "--seed S [--window R1,C1,R2,C2] --size N|WxH [--threshold] [--supersample N] [--dpi N] -o OUT.png",
    "--view SEED@R1,C1,R2,C2 --size N|WxH [--threshold] [--supersample N] [--dpi N] -o OUT.png",
    "--from SAVED.png [--size N|WxH] [--supersample N] [--dpi N] [-o OUT.png]",
    "(--seed S | --view V | --from SAVED.png) --print-tree",
    "--view V --movie OUT.mp4|DIR/ --frames F|A:B/F --size N|WxH\n"
    "                       [--start-view V] [--fps N] [--threshold] [--supersample N]",
    "--movie OUT.mp4 --frames-from DIR [--fps N]",
    "--contact-sheet LIBRARY|LIST -o SHEET.png [--size N] [--columns C]",
    "(--seed S | --view V | --from SAVED.png) --size N [--supersample N] --part I/K -o PART",
    "--join-parts DIR -o OUT.png",
    "--seeds A:B [--thumbs N] -o DIR/",
};

constexpr const char* EXAMPLE =
    "quorvane-render --view 62.9@3.0,3.0,6.0,6.0 --size 2400 --supersample 3 -o centre.png";
constexpr const char* POSTER_EXAMPLE =
    "quorvane-render --view 62.9@3.0,3.0,6.0,6.0 --size 4961x7016 --dpi 300 --supersample 2 -o a2.png";
constexpr const char* MOVIE_EXAMPLE =
    "quorvane-render --view 62.9@4.0,4.0,5.0,5.0 --movie zoom.mp4 --frames 300 --size 1080";

// `text` broken into lines of at most `width` characters at spaces, every
// line after the first indented by `indent`.
std::string wrapped(const std::string& text, std::size_t width, std::size_t indent) {
    std::string out, line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n" + std::string(indent, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    return out + line;
}

std::string helpText() {
    std::string text;
    for (std::size_t i = 0; i < std::size(USAGE); ++i)
        text += std::string(i == 0 ? "Usage: " : "       ") + PROGRAM + " " + USAGE[i] + "\n";
    text += "\nRenders the picture of a seed over a window of the plane as a PNG file with the\n"
            "same pixels and text chunks as the window's Save Image.\n\nOptions:\n";
    constexpr std::size_t COLUMN = 30;  // where the options' help starts
    for (const Option& o : OPTIONS) {
        std::string head = std::string("  ") + o.name + (o.valueName ? std::string(" ") + o.valueName : "");
        head += head.size() + 2 <= COLUMN ? std::string(COLUMN - head.size(), ' ') : "\n" + std::string(COLUMN, ' ');
        text += head + wrapped(o.help, 79 - COLUMN, COLUMN) + "\n";
    }
    text += std::string("\nExample:\n  ") + EXAMPLE + "\n\nAn A2 portrait poster at 300 dpi:\n  " + POSTER_EXAMPLE +
            "\n\nA zoom movie, 10 s at 30 frames a second:\n  " +
            MOVIE_EXAMPLE + "\n\n" +
            "Environment: QUORVANE_ISA=baseline|avx2|avx512 forces the engine's instruction\n"
            "set level (the pixels are the same at each).\n\n" +
            "Exit status: 0 done, 1 the picture could not be made or written, 2 bad\n"
            "arguments or a --from file, library or list that cannot be read, 130\n"
            "interrupted.\n";
    return text;
}

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The options given: name -> value ("" for flags).
using Given = std::map<std::string, std::string>;

// Splits the argument list into options and values by the table.
Given tokenise(int argc, char** argv) {
    if (argc < 2) throw UsageError("no arguments");
    Given given;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::optional<std::string> inlineValue;  // from --name=value
        if (const std::size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        const Option* option = nullptr;
        for (const Option& o : OPTIONS)
            if (name == o.name) option = &o;
        if (!option) {
            const std::string shown = name.substr(0, 60);
            throw UsageError(name.rfind('-', 0) == 0 ? "unknown option \"" + shown + "\""
                                                     : "unexpected argument \"" + shown + "\"");
        }
        const std::string key = option->sameAs ? option->sameAs : name;
        if (given.count(key)) throw UsageError(name + " given twice");
        if (option->kind != Kind::Value) {
            if (inlineValue) throw UsageError(name + " takes no value");
            given[key] = "";
        } else if (inlineValue) {
            given[key] = *inlineValue;
        } else {
            if (i + 1 >= argc) throw UsageError(name + " needs a value " + option->valueName);
            given[key] = argv[++i];
        }
    }
    return given;
}

// ---------------------------------------------------------------------------
// What the options ask for.

// A --from file that cannot be read: a bad argument, but not a misuse of
// the options, so no pointer to --help.
struct FromError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What --movie and the options beside it ask for.
struct MovieArguments {
    std::string output;      // empty: no movie
    bool folder = false;     // PNG frames into the folder `output`, else an MP4 file
    movie::FrameRange range;
    int fps = 30;
    std::optional<ZoomWindow> start;
    std::string framesFrom;  // join these frames instead of rendering
};

// What --contact-sheet asks for.
struct SheetArguments {
    std::string source;  // empty: no contact sheet
    int cellSize = CONTACT_DEFAULT_CELL;
    int columns = CONTACT_DEFAULT_COLUMNS;
};

// What --seeds and --thumbs ask for.
struct AtlasArguments {
    SeedRange range;  // empty: no atlas
    int thumbs = 0;
};
// -o's value that stands for standard output.
constexpr const char* STANDARD_OUTPUT = "-";

struct Arguments {
    std::string info;  // --help or --version: print this, do nothing else
    SheetArguments sheet;
    View view;
    int dpi = 0;  // 0: no pHYs chunk
    bool printTree = false;
    std::string output;  // empty: no picture; STANDARD_OUTPUT: to standard output
    MovieArguments movie;
    std::optional<PartIndex> part;  // make this part of the picture into `output`
    std::string joinParts;           // join the parts in this folder into `output`
    AtlasArguments atlas;            // judge seeds into the folder `output`
};

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool endsWithPng(const std::string& name) {
    std::string tail = name.substr(name.size() >= 4 ? name.size() - 4 : 0);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".png";
}

// Checks -o's value: a file name ending in .png (any case) unless
// --force-name, or standard output when it is not a terminal.
void checkOutputName(const Given& given) {
    const std::string& output = given.at("-o");
    if (output == STANDARD_OUTPUT) {
        if (given.count("--print-tree"))
            throw UsageError("--print-tree and -o - both write to standard output: give -o a file name");
        if (::isatty(STDOUT_FILENO) == 1)
            throw UsageError("-o - writes the PNG to standard output, which is a terminal: redirect it to a file or "
                             "a program, or give -o a file name");
        return;
    }
    // Only a name that is, or will become, a file is judged: a folder is
    // refused by the write with its own reason, and a device such as
    // /dev/null keeps no name.
    std::error_code error;
    const auto type = std::filesystem::status(output, error).type();
    const bool file = type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::regular;
    if (file && !given.count("--force-name") && !endsWithPng(output))
        throw UsageError("-o \"" + output.substr(0, 60) + "\" does not end in .png: the file is always a PNG, and "
                         "another extension would make other programs take it for something else (--force-name "
                         "writes it under this name all the same)");
}

// The side of the square picture `path` (a --from file), from its PNG header.
PictureSize savedSize(const std::string& path, const View& saved) {
    const PngDimensions d = readPngDimensions(path);
    // A picture that is not square is taken at its size when its "Size"
    // text says the same shape.
    const bool savedShape = d.width == saved.width() && d.height == saved.rows();
    if (d.width != d.height && !savedShape)
        throw FromError(path + ": the picture is " + std::to_string(d.width) + " x " + std::to_string(d.height) +
                        ", not square: give --size");
    if (d.width > MAX_RENDER_SIZE)
        throw FromError(path + ": the picture is " + std::to_string(d.width) + " pixels wide, more than " +
                        std::to_string(MAX_RENDER_SIZE) + ": give --size");
    return {static_cast<int>(d.width), static_cast<int>(d.height)};
}

// The options of --movie, read into args.movie; args.view is the end view.
void interpretMovie(const Given& given, Arguments& args) {
    const auto has = [&](const std::string& o) { return given.count(o) > 0; };
    const auto value = [&](const std::string& o) { return given.at(o); };
    MovieArguments& m = args.movie;
    m.output = value("--movie");
    if (m.output.empty()) throw UsageError("--movie is empty");
    if (has("-o")) throw UsageError("--movie and -o exclude each other");
    m.folder = m.output.back() == '/';
    if (!m.folder && !endsWith(m.output, ".mp4"))
        throw UsageError("--movie \"" + m.output.substr(0, 60) + "\" names neither an MP4 file (.mp4) nor a folder (/)");
    if (has("--fps")) m.fps = static_cast<int>(parseInteger(value("--fps"), "--fps", 1, 240));
    if (has("--frames-from")) {
        for (const char* excluded : {"--seed", "--window", "--view", "--from", "--size", "--threshold", "--supersample",
                                     "--frames", "--start-view", "--print-tree"})
            if (has(excluded)) throw UsageError(std::string("--frames-from and ") + excluded + " exclude each other");
        if (m.folder) throw UsageError("--frames-from joins frames into an MP4 file, not into a folder");
        m.framesFrom = value("--frames-from");
        if (m.framesFrom.empty()) throw UsageError("--frames-from is empty");
        return;
    }
    if (!has("--frames")) throw UsageError("--frames is missing");
    m.range = movie::parseFrameRange(value("--frames"));
    if (!m.folder && (m.range.first != 0 || m.range.last != m.range.frames))
        throw UsageError("--frames " + value("--frames") + " makes part of a movie: it goes into a folder (--movie DIR/)");
    if (has("--fps") && m.folder) throw UsageError("--fps is for MP4 files; give it when joining the frames");
    if (has("--start-view")) {
        const SeedView start = parseViewText(value("--start-view"));
        if (start.seed != args.view.seed)
            throw UsageError("--start-view has seed " + NumberText(start.seed) + ", the view " +
                             NumberText(args.view.seed) + ": a movie shows one seed");
        m.start = start.window;
    }
}

// The options of --join-parts and --seeds, which stand apart from the
// picture options: they are read into `args` here.
void interpretScale(const Given& given, Arguments& args) {
    const auto has = [&](const std::string& o) { return given.count(o) > 0; };
    const auto value = [&](const std::string& o) { return given.at(o); };
    const char* own = has("--join-parts") ? "--join-parts" : has("--seeds") ? "--seeds" : "--thumbs";
    if (has("--join-parts") && has("--seeds")) throw UsageError("--join-parts and --seeds exclude each other");
    if (!has("--seeds") && has("--thumbs")) throw UsageError("--thumbs needs --seeds");
    for (const auto& [name, ignored] : given)
        if (name != own && name != "-o" && !(name == "--thumbs" && has("--seeds")))
            throw UsageError(std::string(own) + " and " + name + " exclude each other");
    if (!has("-o"))
        throw UsageError(std::string(own) + (has("--seeds") ? " needs -o DIR/, the folder for the atlas"
                                                              : " needs -o OUT.png, the picture to write"));
    args.output = value("-o");
    if (args.output == STANDARD_OUTPUT)
        throw UsageError(std::string(own) + " writes " + (has("--seeds") ? "a folder" : "a file") +
                         ", not standard output: give -o a name");
    if (has("--join-parts")) {
        args.joinParts = value("--join-parts");
        if (args.joinParts.empty()) throw UsageError("--join-parts is empty");
        return;
    }
    try {
        args.atlas.range = parseSeedRange(value("--seeds"));
    } catch (const std::runtime_error& e) {
        throw UsageError(e.what());
    }
    if (has("--thumbs"))
        args.atlas.thumbs = static_cast<int>(parseInteger(value("--thumbs"), "--thumbs", 1, MAX_PICTURE_SIZE));
    if (args.output.back() != '/')
        throw UsageError("--seeds writes into a folder: -o "" + args.output.substr(0, 60) + "" must end in /");
}

Arguments interpret(const Given& given) {
    const auto has = [&](const std::string& o) { return given.count(o) > 0; };
    const auto value = [&](const std::string& o) { return given.at(o); };
    Arguments args;
    if (has("--help")) {
        args.info = helpText();
        return args;
    }
    if (has("--version")) {
        args.info = std::string(PROGRAM) + " (Quorvane) " + QUORVANE_VERSION + "\n";
        return args;
    }
    const auto exclude = [&](const char* option, std::initializer_list<const char*> others) {
        if (!has(option)) return;
        for (const char* other : others)
            if (has(other)) throw UsageError(std::string(option) + " and " + other + " exclude each other");
    };
    exclude("--view", {"--seed", "--window", "--from"});
    exclude("--from", {"--seed", "--window", "--threshold"});
    if (has("-o") && value("-o").empty()) throw UsageError("-o is empty");
    if (has("--force-name") && !has("-o")) throw UsageError("--force-name needs -o");
    // A part file and the atlas's folder are not PNG files.
    if (has("-o") && !has("--part") && !has("--seeds")) checkOutputName(given);
    if (!has("--movie"))
        for (const char* movieOnly : {"--frames", "--fps", "--start-view", "--frames-from"})
            if (has(movieOnly)) throw UsageError(std::string(movieOnly) + " needs --movie");
    if (has("--columns") && !has("--contact-sheet")) throw UsageError("--columns needs --contact-sheet");
    if (has("--contact-sheet")) {
        for (const char* excluded : {"--seed", "--window", "--view", "--from", "--threshold", "--supersample",
                                     "--movie", "--print-tree"})
            if (has(excluded)) throw UsageError(std::string("--contact-sheet and ") + excluded + " exclude each other");
        args.sheet.source = value("--contact-sheet");
        if (args.sheet.source.empty()) throw UsageError("--contact-sheet is empty");
        if (!has("-o")) throw UsageError("-o is missing");
        args.output = value("-o");
        if (has("--size"))
            args.sheet.cellSize = static_cast<int>(
                parseInteger(value("--size"), "--size", CONTACT_MIN_CELL, CONTACT_MAX_CELL));
        if (has("--columns"))
            args.sheet.columns = static_cast<int>(parseInteger(value("--columns"), "--columns", 1, CONTACT_MAX_COLUMNS));
        return args;
    }
    args.printTree = has("--print-tree");
    if (has("--dpi") && has("--movie")) throw UsageError("--dpi is for pictures; a movie has no print resolution");
    if (has("--movie") && has("--frames-from")) {
        interpretMovie(given, args);
        return args;
    }
    if (has("--join-parts") || has("--seeds") || has("--thumbs")) {
        interpretScale(given, args);
        return args;
    }

    std::optional<PictureSize> size;
    if (has("--size")) size = parsePictureSize(value("--size"), "--size", MAX_RENDER_SIZE);
    if (has("--dpi")) {
        args.dpi = static_cast<int>(parseInteger(value("--dpi"), "--dpi", MIN_DPI, MAX_DPI));
    }
    std::optional<int> supersample;
    if (has("--supersample"))
        supersample = static_cast<int>(parseInteger(value("--supersample"), "--supersample", 1, MAX_SUPERSAMPLE));

    if (has("--from")) {
        const std::string from = value("--from");
        try {
            args.view = readView(from);  // its errors name the file
            if (!size && (has("-o") || has("--movie") || !args.printTree)) size = savedSize(from, args.view);
        } catch (const FromError&) {
            throw;
        } catch (const std::runtime_error& e) {
            throw FromError(e.what());
        }
        // A single number keeps the saved picture's shape, along its
        // longer side.
        if (size && has("--size") && value("--size").find_first_not_of("+0123456789") == std::string::npos)
            size = scaledToLongerSide({args.view.width(), args.view.rows()}, size->width);
        if (has("-o")) {
            args.output = value("-o");
        } else if (size || !args.printTree) {
            std::filesystem::path out(from);
            out.replace_filename(out.stem().string() + "-" + pictureSizeText(size->width, size->height) + ".png");
            args.output = out.string();
        }
    } else {
        if (has("--view")) {
            const SeedView view = parseViewText(value("--view"));
            args.view.seed = view.seed;
            args.view.window = view.window;
        } else if (has("--seed")) {
            args.view.seed = parseSeed(value("--seed"), "--seed");
            if (has("--window")) args.view.window = parseWindow(value("--window"), "--window");
        } else {
            throw UsageError(has("--window") ? "--window needs --seed" : "--seed, --view or --from is missing");
        }
        args.view.style.thresholded = has("--threshold");
        if (has("-o"))
            args.output = value("-o");
        else if (!args.printTree && !has("--movie"))
            throw UsageError("-o is missing");
    }
    if (has("--movie")) {
        interpretMovie(given, args);
        args.output.clear();
        if (!size) throw UsageError("--size is missing");
        // Checked here, before a folder is made or a frame rendered.
        const bool square = size->width == size->height;
        if (square ? size->width > movie::MAX_MOVIE_SIDE
                   : size->width > MAX_PICTURE_SIZE || size->height > MAX_PICTURE_SIZE ||
                         !movie::mp4SizeFits(size->width, size->height))
            throw UsageError("--size " + value("--size").substr(0, 40) + " is out of range for a movie: 1 to " +
                             std::to_string(movie::MAX_MOVIE_SIDE) +
                             (square ? ", the largest FFmpeg's H.264 takes"
                                     : " a side, or up to " + std::to_string(MAX_PICTURE_SIZE) +
                                           " with no more pixels, as FFmpeg's H.264 takes"));
    }
    if (!args.output.empty() && !size) throw UsageError("--size is missing");
    if (has("--part")) {
        if (has("--movie")) throw UsageError("--part and --movie exclude each other");
        if (!has("-o")) throw UsageError("--part needs -o PART, the part file to write");
        if (value("-o") == STANDARD_OUTPUT)
            throw UsageError("--part writes a part file, which is rewritten at its start once complete, not "
                             "standard output: give -o a name");
        if (size->width != size->height)
            throw UsageError("--part makes square pictures in parts: give --size a single N");
        if (has("--dpi")) throw UsageError("--part writes no print resolution: leave out --dpi");
        try {
            args.part = parsePartIndex(value("--part"));
            partSpan(size->width, *args.part);  // refuses more parts than the picture has strips
        } catch (const std::runtime_error& e) {
            throw UsageError(e.what());
        }
    }
    if (size) {
        args.view.size = size->width;
        args.view.height = size->height != size->width ? size->height : 0;
    }
    if (supersample) args.view.style.supersample = *supersample;
    return args;
}

// ---------------------------------------------------------------------------
// Running.

volatile sig_atomic_t interrupted = 0;

void onInterrupt(int) { interrupted = 1; }

// Ctrl-C or a termination request stops the render between bands, so that
// its temporary file is removed; a second one ends the program at once.
void catchInterrupts() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// A progress line on standard error while a render runs longer than
// SHOW_AFTER, only when standard error is a terminal. It is rewritten in
// place and erased when the render ends.
class ProgressLine {
public:
    explicit ProgressLine(std::string what, std::string units = "rows")
        : what_(std::move(what)), units_(std::move(units)), terminal_(::isatty(STDERR_FILENO) == 1) {}

    bool operator()(long long done, long long total) {
        if (terminal_ && total > 0) {
            const auto now = std::chrono::steady_clock::now();
            const int percent = static_cast<int>(done * 100 / total);
            if (done < total && now - start_ >= SHOW_AFTER && percent != shownPercent_) {
                std::fprintf(stderr, "\r%s: %s %3d%% (%lld of %lld %s)", PROGRAM, what_.c_str(), percent, done,
                             total, units_.c_str());
                std::fflush(stderr);
                shownPercent_ = percent;
            }
            if (done >= total) erase();
        }
        return !interrupted;
    }

    void erase() {
        if (shownPercent_ < 0) return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        shownPercent_ = -1;
    }

private:
    static constexpr std::chrono::milliseconds SHOW_AFTER{1000};
    std::string what_, units_;
    bool terminal_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    int shownPercent_ = -1;  // -1: no line shown
};

// The window's corners in one coordinate give every row (or column) the
// same value: a picture of stripes or of one colour. Rendered anyway, as
// the window's zooms do, with a word on standard error.
void warnAboutWindow(const ZoomWindow& w) {
    const auto warn = [](const std::string& text) { std::fprintf(stderr, "%s: warning: %s\n", PROGRAM, text.c_str()); };
    // A span a double does not hold never gets here: the view rule refuses it.
    if (w.first.row == w.second.row)
        warn("the window's corners have the same row coordinate " + NumberText(w.first.row) +
             ": every pixel row shows the same line of the plane");
    if (w.first.col == w.second.col)
        warn("the window's corners have the same column coordinate " + NumberText(w.first.col) +
             ": every pixel column shows the same line of the plane");
}

// Runs `work` and turns its failure into a message and an exit status:
// 130 when interrupted (`kept` says what is left), 1 for any other error
// (`memory` names what did not fit). The progress line is cleared first.
int reported(ProgressLine& progress, const std::string& kept, const std::string& memory,
             const std::function<void()>& work) {
    try {
        work();
    } catch (const Cancelled&) {
        progress.erase();
        std::fprintf(stderr, "%s: interrupted; %s\n", PROGRAM, kept.c_str());
        return 130;
    } catch (const std::bad_alloc&) {
        progress.erase();
        std::fprintf(stderr, "%s: not enough memory for %s\n", PROGRAM, memory.c_str());
        return 1;
    } catch (const std::exception& e) {
        progress.erase();
        std::fprintf(stderr, "%s: %s\n", PROGRAM, e.what());
        return 1;
    }
    return 0;
}

// Makes the contact sheet --contact-sheet asks for; returns the exit status.
// A folder is a kept library (its kept.txt is read), anything else a list
// of view texts; either cannot be read: status 2, as a bad argument.
int makeContactSheet(const Arguments& args) {
    const SheetArguments& s = args.sheet;
    std::vector<SeedView> views;
    try {
        std::error_code error;
        views = readViewList(std::filesystem::is_directory(s.source, error) ? keptListPath(s.source) : s.source);
        contactSheetLayout(views, s.cellSize, s.columns);
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, e.what());
        return 2;
    }
    catchInterrupts();
    ProgressLine progress(args.output);
    return reported(progress, args.output + " is left as it was", "the contact sheet", [&] {
        writeContactSheet(args.output, views, s.cellSize, s.columns,
                          [&](long long done, long long total) { return progress(done, total); });
    });
}

// Makes a part of a picture, or joins parts; returns the exit status.
int makeOrJoinPart(const Arguments& args) {
    catchInterrupts();
    const View& v = args.view;
    if (!args.joinParts.empty()) {
        ProgressLine progress(args.output, "parts");
        return reported(progress, args.output + " is left as it was", "joining the parts", [&] {
            writeReplacing(args.output, [&](const std::string& where) {
                joinPictureParts(args.joinParts, where,
                                 [&](long long done, long long total) { return progress(done, total); });
            });
        });
    }
    warnAboutWindow(v.window);
    ProgressLine progress(args.output);
    Mt19937 rng;
    const std::string size = std::to_string(v.size);
    return reported(progress, args.output + " is left as it was", "a part of a " + size + " x " + size + " picture",
                    [&] {
                        writeReplacing(args.output, [&](const std::string& where) {
                            writePicturePart(where, v, *args.part, rng,
                                             [&](long long done, long long total) { return progress(done, total); });
                        });
                    });
}

// Judges the seeds --seeds names into the folder -o; returns the exit
// status.
int makeAtlas(const Arguments& args) {
    const AtlasArguments& a = args.atlas;
    const std::filesystem::path dir(args.output);
    const std::string csv = (dir / atlasFileName(a.range)).string();
    const std::string thumbs = (dir / "thumbs").string();
    catchInterrupts();
    ProgressLine progress(csv, "seeds");
    return reported(progress, "the thumbnails made so far stay, " + csv + " is left as it was", "the atlas", [&] {
        for (const std::string& folder : {args.output, a.thumbs > 0 ? thumbs : args.output}) {
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            if (error) throw std::runtime_error(folder + ": cannot make the folder (" + error.message() + ")");
        }
        writeReplacing(csv, [&](const std::string& where) {
            writeAtlas(where, a.range, a.thumbs, thumbs,
                       [&](long long done, long long total) { return progress(done, total); });
        });
    });
}

// The folder `path` is in ("." for a bare name); `path` itself when it
// names a folder (ends in '/').
std::string folderOf(const std::string& path) {
    if (!path.empty() && path.back() == '/') return path;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

// Removes what writes of this program killed before they ended left
// beside `path` (replace_file.hpp); quietly, as nothing depends on it.
void removeLeftoversBeside(const std::string& path) { removeLeftovers(folderOf(path)); }

// Makes, or joins, what --movie asks for; returns the exit status.
int makeMovie(const Arguments& args) {
    const MovieArguments& m = args.movie;
    const View& v = args.view;
    const movie::MovieSpec spec = movie::zoomMovie(v, m.start.value_or(FULL_WINDOW), m.range.frames, m.fps);
    if (m.framesFrom.empty()) {
        if (m.start) warnAboutWindow(*m.start);
        warnAboutWindow(v.window);
    }
    catchInterrupts();
    ProgressLine progress(m.output, "frames");
    const image_util::Progress tell = [&](long long done, long long total) { return progress(done, total); };
    return reported(progress, m.folder ? "the frames finished so far stay" : m.output + " is left as it was",
                    "a " + std::to_string(v.width()) + " x " + std::to_string(v.rows()) + " movie", [&] {
                        removeLeftoversBeside(m.output);
                        if (!m.framesFrom.empty()) {
                            movie::joinFrames(m.framesFrom, m.output, m.fps, tell);
                        } else if (m.folder) {
                            std::error_code error;
                            std::filesystem::create_directories(m.output, error);
                            if (error)
                                throw std::runtime_error(m.output + ": cannot make the folder (" + error.message() +
                                                         ")");
                            movie::writeMovieFrames(m.output, spec, m.range, tell);
                        } else {
                            movie::writeMovie(m.output, spec, tell);
                        }
                    });
}

}  // namespace

int main(int argc, char** argv) {
    // A file size limit makes writes fail with "File too large" instead of
    // ending the program, so a failed write is reported and cleaned up.
    ::signal(SIGXFSZ, SIG_IGN);
    Arguments args;
    try {
        args = interpret(tokenise(argc, argv));
    } catch (const FromError& e) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s (try --help)\n", PROGRAM, e.what());
        return 2;
    }
    if (!args.info.empty()) {
        std::fputs(args.info.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const View& v = args.view;
    Mt19937 rng;
    if (args.printTree) {
        std::printf("%s\n", printTree(growTree(v.seed, rng), "%.17g").c_str());
        if (std::fflush(stdout) != 0) {
            std::fprintf(stderr, "%s: cannot write the tree to standard output (%s)\n", PROGRAM, std::strerror(errno));
            return 1;
        }
    }
    if (!args.sheet.source.empty()) return makeContactSheet(args);
    if (!args.movie.output.empty()) return makeMovie(args);
    if (args.part || !args.joinParts.empty()) return makeOrJoinPart(args);
    if (!args.atlas.range.empty()) return makeAtlas(args);
    if (args.output.empty()) return 0;
    warnAboutWindow(v.window);
    catchInterrupts();
    const bool toStandardOutput = args.output == STANDARD_OUTPUT;
    const std::string name = toStandardOutput ? "standard output" : args.output;
    ProgressLine progress(name);
    const int width = v.width(), height = v.rows();
    const image_util::Progress tell = [&](long long done, long long total) { return progress(done, total); };
    const std::string kept = toStandardOutput ? "standard output holds part of the picture" : name + " is left as it was";
    return reported(progress, kept,
                    "a " + std::to_string(width) + " x " + std::to_string(height) + " picture" +
                        (v.style.supersample > 1 ? " supersampled by " + std::to_string(v.style.supersample) : ""),
                    [&] {
                        const PngResolution resolution{args.dpi > 0 ? pixelsPerMetre(args.dpi) : 0};
                        if (toStandardOutput) {
                            quorvane::writeViewPicture(STDOUT_FILENO, name, v, rng, tell, resolution);
                            return;
                        }
                        removeLeftoversBeside(args.output);
                        writeReplacing(args.output, [&](const std::string& where) {
                            quorvane::writeViewPicture(where, v, rng, tell, resolution);
                        });
                    });
}
