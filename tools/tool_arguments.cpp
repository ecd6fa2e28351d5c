/*
 * Turns the program's argument list into a ToolRequest, or into an ArgumentError that says why it
 * was refused. tokenise looks the options up in the table and hands a name-to-value map to
 * interpret, which tests which options go together and reads their values. Modes that make no
 * single picture are settled first and return early; what is left reads the view, then the
 * palette, movie, part and loop settings that depend on it. Refusals travel as exceptions, whose
 * type decides the error kind in parseArguments.
 */
#include "tool_arguments.hpp"

#include <cctype>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "number_text.hpp"
#include "picture_shape.hpp"
#include "png_reader.hpp"
#include "random.hpp"
#include "palette.hpp"
#include "supersample.hpp"
#include "tool_options.hpp"
#include "view_texts.hpp"

#ifndef QUORVANE_VERSION
// Stands in when the build defines no version, so --version still has a text to print.
#define QUORVANE_VERSION "unknown"
#endif

namespace render_cli {

using namespace image_util;

namespace {

// A misuse of the options: the message points to --help.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The options given: name -> value ("" for flags).
using Given = std::map<std::string, std::string>;

// Splits the argument list into options and values by the table.
Given tokenise(const std::vector<std::string>& arguments) {
    // With this refused, the map returned below holds at least one option.
    if (arguments.empty()) throw UsageError("no arguments");
    Given given;
    // The index also moves inside the loop, when an option takes the next argument as its value.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> inlineValue;  // from --name=value
        // Only names that start with two dashes are split, and at the first '=': --from=a=b.png
        // gives the name --from and the value a=b.png, while -o=x.png is looked up whole. The
        // value has to be copied out before resize cuts it off the name.
        if (const std::size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        const Option* option = findOption(name);
        if (!option) {
            // Cut to 60 characters so that a very long argument cannot flood the one-line message.
            const std::string shown = name.substr(0, 60);
            throw UsageError(name.rfind('-', 0) == 0 ? "unknown option \"" + shown + "\""
                                                     : "unexpected argument \"" + shown + "\"");
        }
        // An alias is stored under the option it stands for, so the code after this asks for
        // --help alone, and -h together with --help counts as given twice.
        const std::string key = option->sameAs ? option->sameAs : name;
        if (given.count(key)) throw UsageError(name + " given twice");
        // Flags and info options are stored with an empty value; their presence in the map is what
        // counts. The test is on the optional and not on its text, so --threshold= is refused too.
        if (option->kind != Kind::Value) {
            if (inlineValue) throw UsageError(name + " takes no value");
            given[key] = "";
        } else if (inlineValue) {
            // An empty value, as in --movie=, is accepted here; refusing it is left to the code
            // that reads that option.
            given[key] = *inlineValue;
        } else {
            // The next argument is taken as it stands, even when it begins with a dash. That is
            // what lets "-o -" through, and it also means that in "--size --dpi" the text --dpi
            // becomes the size's value, to be refused when the size is read.
            if (i + 1 >= arguments.size()) throw UsageError(name + " needs a value " + option->valueName);
            given[key] = arguments[++i];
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

// The length is compared first because the subtraction is unsigned and would wrap for a text
// shorter than its tail. Upper and lower case count as different here, unlike in endsWithPng.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A name shorter than four characters is compared whole, so substr is not asked to start past the
// end.
bool endsWithPng(const std::string& name) {
    std::string tail = name.substr(name.size() >= 4 ? name.size() - 4 : 0);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char may hold in a name with non-ASCII bytes.
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".png";
}

// Checks -o's value: a file name ending in .png (any case) unless
// --force-name, or standard output when it is not a terminal.
void checkOutputName(const Given& given, bool standardOutputIsTerminal) {
    // at() throws when the key is absent, so callers test for -o first.
    const std::string& output = given.at("-o");
    if (output == STANDARD_OUTPUT) {
        // Tested before the terminal, so this clash is reported whether or not the output is
        // redirected.
        if (given.count("--print-tree"))
            throw UsageError("--print-tree and -o - both write to standard output: give -o a file name");
        if (standardOutputIsTerminal)
            throw UsageError("-o - writes the PNG to standard output, which is a terminal: redirect it to a file or "
                             "a program, or give -o a file name");
        // Standard output has no file name, so the extension test below does not apply.
        return;
    }
    // Only a name that is, or will become, a file is judged: a folder is
    // refused by the write with its own reason, and a device such as
    // /dev/null keeps no name.
    std::error_code error;
    // The error_code overload reports a failed lookup through the type instead of throwing. A path
    // that cannot be examined has neither of the two types tested below and passes. Links are
    // followed, so a link to a device is treated as the device.
    const auto type = std::filesystem::status(output, error).type();
    const bool file = type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::regular;
    if (file && !given.count("--force-name") && !endsWithPng(output))
        throw UsageError("-o \"" + output.substr(0, 60) + "\" does not end in .png: the file is always a PNG, and "
                         "another extension would make other programs take it for something else (--force-name "
                         "writes it under this name all the same)");
}

// The side of the square picture `path` (a --from file), from its PNG header.
PictureSize savedSize(const std::string& path, const View& saved) {
    // Picks the size for a --from picture given without --size. Its failures reach the user as
    // FromError: either thrown here or wrapped by the catch in interpret.
    const PngDimensions d = readPngDimensions(path);
    // A picture that is not square is taken at its size when its "Size"
    // text says the same shape.
    const bool savedShape = d.width == saved.width() && d.height == saved.rows();
    // A 600 x 400 picture passes when the view read from it is also 600 wide with 400 rows; with a
    // view of 600 x 600 it is refused, because the pixels and the saved text disagree about the
    // shape.
    if (d.width != d.height && !savedShape)
        throw FromError(path + ": the picture is " + std::to_string(d.width) + " x " + std::to_string(d.height) +
                        ", not square: give --size");
    // The width is bounded before it is narrowed to int in the return below.
    if (d.width > MAX_RENDER_SIZE)
        throw FromError(path + ": the picture is " + std::to_string(d.width) + " pixels wide, more than " +
                        std::to_string(MAX_RENDER_SIZE) + ": give --size");
    return {static_cast<int>(d.width), static_cast<int>(d.height)};
}

// The options of --movie, read into args.movie; args.view is the end view.
void interpretMovie(const Given& given, ToolRequest& args) {
    // has and value are the two ways the options are read. value uses at(), which throws for an
    // option that was not given, so a has test or a check that the option is required comes before
    // it.
    const auto has = [&](const std::string& o) { return given.count(o) > 0; };
    const auto value = [&](const std::string& o) { return given.at(o); };
    MovieArguments& m = args.movie;
    m.output = value("--movie");
    // Must come before back() below, which needs at least one character.
    if (m.output.empty()) throw UsageError("--movie is empty");
    if (has("-o")) throw UsageError("--movie and -o exclude each other");
    // The trailing slash alone decides between a folder of frames and an MP4 file; the disk is not
    // consulted. "frames" without the slash is therefore refused, and so is zoom.MP4, as the
    // extension is compared by case.
    m.folder = m.output.back() == '/';
    if (!m.folder && !endsWith(m.output, ".mp4"))
        throw UsageError("--movie \"" + m.output.substr(0, 60) + "\" names neither an MP4 file (.mp4) nor a folder (/)");
    // Left out, the rate keeps the default that MovieArguments gives it.
    if (has("--fps")) m.fps = static_cast<int>(parseInteger(value("--fps"), "--fps", 1, 240));
    // Joining frames that are already rendered needs no view, so options that describe one are
    // refused and the function returns before anything below looks at args.view. interpret relies
    // on this and calls it for this mode before a view is read.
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
    // A whole movie of 300 frames has first 0 and last 300. A range such as 0:100/300 has last
    // 100, so it is a partial run and has to go into a folder, from which --frames-from can later
    // join the frames.
    if (!m.folder && (m.range.first != 0 || m.range.last != m.range.frames))
        throw UsageError("--frames " + value("--frames") + " makes part of a movie: it goes into a folder (--movie DIR/)");
    if (has("--fps") && m.folder) throw UsageError("--fps is for MP4 files; give it when joining the frames");
    if (has("--start-view")) {
        // args.view must be filled by now, since the start is compared with it. Seed and genome
        // both have to match, as a zoom moves the window over one tree; after that the window is
        // all that is kept of the start view.
        const SeedView start = parseViewText(value("--start-view"));
        if (start.seed != args.view.seed || start.genome != args.view.genome)
            throw UsageError("--start-view has seed " + treeText(start) + ", the view " + treeText(args.view) +
                             ": a movie shows one seed");
        m.start = start.window;
    }
}

// The options of --loop read into args.loop, before the view is read;
// checkLoopRequest checks the loop once it is.
void interpretLoop(const Given& given, ToolRequest& args) {
    const auto has = [&](const std::string& o) { return given.count(o) > 0; };
    const auto value = [&](const std::string& o) { return given.at(o); };
    // These clashes are reported before the loop's own value is read, so a mixed command names the
    // clash and not a detail of the loop.
    for (const char* excluded : {"--movie", "--start-view", "--frames-from", "--part", "--dpi", "--print-tree"})
        if (has(excluded)) throw UsageError(std::string("--loop and ") + excluded + " exclude each other");
    LoopArguments& loop = args.loop;
    // The parser's error is thrown again as a UsageError, with the option's name in front so that
    // the message says which value was wrong.
    try {
        loop.kind = movie::parseLoopKind(value("--loop"));
    } catch (const std::runtime_error& e) {
        throw UsageError(std::string("--loop: ") + e.what());
    }
    if (!has("-o")) throw UsageError("--loop needs -o, the file to write (OUT.mp4, OUT.webp or OUT.png)");
    if (value("-o") == STANDARD_OUTPUT) throw UsageError("--loop writes a file, not standard output: give -o a name");
    // K/F carries the frame count as well, so 30/120 sets frame 30 and 120 frames in one go. The
    // early return skips the --frames requirement and leaves the rate at its default.
    if (has("--loop-frame")) {
        for (const char* excluded : {"--frames", "--fps"})
            if (has(excluded))
                throw UsageError(std::string("--loop-frame and ") + excluded +
                                 " exclude each other: K/F gives the frame count, and a still has no rate");
        try {
            const movie::LoopFrameIndex index = movie::parseLoopFrame(value("--loop-frame"));
            loop.frame = index.k;
            loop.frames = index.frames;
        } catch (const std::runtime_error& e) {
            throw UsageError(std::string("--loop-frame: ") + e.what());
        }
        return;
    }
    if (!has("--frames")) throw UsageError("--loop needs --frames F, the loop's frame count");
    // Unlike a movie's --frames, this is a plain count: a range such as 0:50/120 is not read here.
    loop.frames = static_cast<int>(
        parseInteger(value("--frames"), "--frames", movie::MIN_LOOP_FRAMES, movie::MAX_LOOP_FRAMES));
    if (has("--fps")) loop.fps = static_cast<int>(parseInteger(value("--fps"), "--fps", 1, 240));
}

// The loop asked for, with its view and size read: its file's format and
// what that format holds, and a palette for cycle.
void checkLoopRequest(ToolRequest& args) {
    // Must run after the view, palette and size are in place, because loop.spec is built from
    // args.view. interpret calls it as its last step.
    LoopArguments& loop = args.loop;
    try {
        // A single frame is a PNG still whatever the loop's frames would go into; otherwise the
        // format comes from the output name.
        const movie::LoopFormat format = loop.frame ? movie::LoopFormat::Png : movie::loopFormatOf(args.output);
        movie::checkLoop(loop.spec(args.view), format);
    } catch (const std::runtime_error& e) {
        throw UsageError(std::string("--loop: ") + e.what());
    }
}

// The options of --join-parts and --seeds, which stand apart from the
// picture options: they are read into `args` here.
void interpretScale(const Given& given, ToolRequest& args) {
    const auto has = [&](const std::string& o) { return given.count(o) > 0; };
    const auto value = [&](const std::string& o) { return given.at(o); };
    // The option that the messages below speak for. --thumbs is chosen when it stands alone, a
    // case that is refused two lines further on.
    const char* own = has("--join-parts") ? "--join-parts" : has("--seeds") ? "--seeds" : "--thumbs";
    if (has("--join-parts") && has("--seeds")) throw UsageError("--join-parts and --seeds exclude each other");
    if (!has("--seeds") && has("--thumbs")) throw UsageError("--thumbs needs --seeds");
    // A list of what is allowed, not of what is excluded: an option newly added to the table is
    // refused here until this condition names it. --thumbs passes when --seeds is there.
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
        // The parser's message is passed on as it is, without an option name in front.
        args.atlas.range = parseSeedRange(value("--seeds"));
    } catch (const std::runtime_error& e) {
        throw UsageError(e.what());
    }
    if (has("--thumbs"))
        args.atlas.thumbs = static_cast<int>(parseInteger(value("--thumbs"), "--thumbs", 1, MAX_PICTURE_SIZE));
    // back() needs a non-empty name, which interpret has made sure of before calling.
    if (args.output.back() != '/')
        throw UsageError("--seeds writes into a folder: -o \"" + args.output.substr(0, 60) + "\" must end in /");
}

// The order of the blocks matters. Help and version come first, then checks on pairs of options,
// then modes that return early, and last the path for a picture, movie or loop. Code further down
// relies on the refusals above it, for instance that -o is not empty and that --view and --from
// are not both given.
ToolRequest interpret(const Given& given, bool standardOutputIsTerminal) {
    const auto has = [&](const std::string& o) { return given.count(o) > 0; };
    const auto value = [&](const std::string& o) { return given.at(o); };
    ToolRequest args;
    // Help and then version win over the other options, whose combinations and values are left
    // unchecked. An unknown or repeated option is still refused, since tokenise has already run.
    if (has("--help")) {
        args.info = helpText();
        return args;
    }
    if (has("--version")) {
        args.info = std::string(PROGRAM) + " (Quorvane) " + QUORVANE_VERSION + "\n";
        return args;
    }
    // Does nothing unless `option` was given, and reports the first clash. Naming a pair once is
    // enough: --view with --from is listed under --view and not again below.
    const auto exclude = [&](const char* option, std::initializer_list<const char*> others) {
        if (!has(option)) return;
        for (const char* other : others)
            if (has(other)) throw UsageError(std::string(option) + " and " + other + " exclude each other");
    };
    exclude("--view", {"--seed", "--window", "--from"});
    // --threshold is refused here but not with --view, because a saved picture brings its own
    // thresholding along.
    exclude("--from", {"--seed", "--window", "--threshold"});
    // An empty output name means "no picture file" further down, and back() is called on this
    // value, so it must not come from the user.
    if (has("-o") && value("-o").empty()) throw UsageError("-o is empty");
    if (has("--force-name") && !has("-o")) throw UsageError("--force-name needs -o");
    // A part file and the atlas's and the site's folders are not PNG files.
    // A loop's file is named by its format (checkLoopRequest).
    if (has("-o") && !has("--part") && !has("--seeds") && !has("--site") && !(has("--loop") && !has("--loop-frame")))
        checkOutputName(given, standardOutputIsTerminal);
    if (!has("--movie"))
        for (const char* movieOnly : {"--frames", "--fps", "--start-view", "--frames-from"}) {
            // string_view compares the characters; comparing the two const char* directly would
            // compare addresses.
            const bool loopsToo = std::string_view(movieOnly) == "--frames" || std::string_view(movieOnly) == "--fps";
            if (has(movieOnly) && !(loopsToo && has("--loop")))
                throw UsageError(std::string(movieOnly) + (loopsToo ? " needs --movie or --loop" : " needs --movie"));
        }
    if (has("--loop-frame") && !has("--loop")) throw UsageError("--loop-frame needs --loop");
    if (has("--columns") && !has("--contact-sheet")) throw UsageError("--columns needs --contact-sheet");
    if (has("--contact-sheet")) {
        for (const char* excluded : {"--seed", "--window", "--view", "--from", "--threshold", "--supersample",
                                     "--movie", "--print-tree", "--loop"})
            if (has(excluded)) throw UsageError(std::string("--contact-sheet and ") + excluded + " exclude each other");
        // Kept apart from the list above so that the message can give the reason.
        for (const char* excluded : {"--palette", "--cycle"})
            if (has(excluded))
                throw UsageError(std::string("--contact-sheet and ") + excluded +
                                 " exclude each other: each cell keeps its view's own palette");
        args.sheet.source = value("--contact-sheet");
        if (args.sheet.source.empty()) throw UsageError("--contact-sheet is empty");
        if (!has("-o")) throw UsageError("-o is missing");
        args.output = value("-o");
        // In this mode --size is the side of one cell, so it is read as a single number within the
        // cell limits and a WxH text is not accepted.
        if (has("--size"))
            args.sheet.cellSize = static_cast<int>(
                parseInteger(value("--size"), "--size", CONTACT_MIN_CELL, CONTACT_MAX_CELL));
        if (has("--columns"))
            args.sheet.columns = static_cast<int>(parseInteger(value("--columns"), "--columns", 1, CONTACT_MAX_COLUMNS));
        return args;
    }
    if (has("--levels") && !has("--site")) throw UsageError("--levels needs --site");
    if (has("--block") && !has("--site")) throw UsageError("--block needs --site");
    if (has("--site")) {
        // As in interpretScale, the allowed options are listed and the rest refused, so a new
        // option has to be named here before it can go with --site.
        for (const auto& [name, ignored] : given)
            if (name != "--site" && name != "--levels" && name != "--block" && name != "-o")
                throw UsageError("--site and " + name + " exclude each other");
        args.site.source = value("--site");
        if (args.site.source.empty()) throw UsageError("--site is empty");
        if (!has("-o")) throw UsageError("--site needs -o DIR/, the folder for the site");
        args.output = value("-o");
        if (args.output.back() != '/')
            throw UsageError("--site writes into a folder: -o \"" + args.output.substr(0, 60) + "\" must end in /");
        if (has("--levels"))
            args.site.levels = static_cast<int>(parseInteger(value("--levels"), "--levels", 0, SITE_MAX_LEVELS));
        if (has("--block")) {
            try {
                // The block uses the same I/K form as --part, hence the shared parser; its result
                // is copied into the site's own pair.
                const PartIndex block = parsePartIndex(value("--block"));
                args.site.block = {block.index, block.count};
            } catch (const std::runtime_error& e) {
                throw UsageError(std::string("--block: ") + e.what());
            }
        }
        return args;
    }
    if (has("--count") && !has("--children")) throw UsageError("--count needs --children");
    if (has("--children")) {
        // -o is refused as well: --count is the one option that may go with --children.
        for (const auto& [name, ignored] : given)
            if (name != "--children" && name != "--count")
                throw UsageError("--children and " + name + " exclude each other");
        try {
            args.children.parent = parseGenome(value("--children"), true);
        } catch (const std::runtime_error& e) {
            throw UsageError(std::string("--children: ") + e.what());
        }
        if (has("--count"))
            args.children.count = static_cast<int>(parseInteger(value("--count"), "--count", 1, MAX_CHILD_INDEX));
        return args;
    }
    if (has("--print-palette")) {
        for (const auto& [name, ignored] : given)
            if (name != "--print-palette") throw UsageError("--print-palette and " + name + " exclude each other");
        // The whole output is built here as text in args.info, one line for each gradient entry,
        // such as "12 200 7". A palette that cannot be had is reported as FromError, so the
        // message does not point to --help.
        try {
            const Palette palette = paletteFromSpec(value("--print-palette"));
            for (const Rgb& c : palette.gradient)
                args.info += std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + "\n";
        } catch (const std::runtime_error& e) {
            throw FromError(std::string("--print-palette: ") + e.what());
        }
        return args;
    }
    // With a scale option also present, the loop is left unread on purpose: interpretScale then
    // refuses --loop under its own option's name.
    if (has("--loop") && !has("--join-parts") && !has("--seeds") && !has("--thumbs")) interpretLoop(given, args);
    // Set before the view is read, because the tests below use it to decide whether a size and an
    // output name are needed.
    args.printTree = has("--print-tree");
    if (has("--dpi") && has("--movie")) throw UsageError("--dpi is for pictures; a movie has no print resolution");
    // This mode has no view, so it leaves here; a movie that is rendered goes through
    // interpretMovie further down, once args.view is known.
    if (has("--movie") && has("--frames-from")) {
        interpretMovie(given, args);
        return args;
    }
    // --thumbs on its own is sent along too, so that interpretScale can say it needs --seeds.
    if (has("--join-parts") || has("--seeds") || has("--thumbs")) {
        interpretScale(given, args);
        return args;
    }

    // Stays empty until --size or the saved picture supplies it; later checks take an empty size
    // to mean that none is known.
    std::optional<PictureSize> size;
    if (has("--size")) size = parsePictureSize(value("--size"), "--size", MAX_RENDER_SIZE);
    if (has("--dpi")) {
        args.dpi = static_cast<int>(parseInteger(value("--dpi"), "--dpi", MIN_DPI, MAX_DPI));
    }
    // Held back until the end, because readView below replaces args.view as a whole and would
    // overwrite a value stored there now.
    std::optional<int> supersample;
    if (has("--supersample"))
        supersample = static_cast<int>(parseInteger(value("--supersample"), "--supersample", 1, MAX_SUPERSAMPLE));

    // A --size of digits alone is a length to fit the saved shape to, while 600x400 contains an x
    // and is used as given.
    if (has("--from")) {
        const std::string from = value("--from");
        try {
            args.view = readView(from);  // its errors name the file
            // The picture's own size is looked up when a picture or movie will be made and no size
            // was given. --from with --print-tree alone skips it, so a picture whose size would be
            // refused can still show its tree.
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
            // The folder is kept and the extension dropped: pics/a.png at a size text of 600
            // becomes pics/a-600.png. The size is known whenever this branch is reached: without
            // it and without --print-tree, savedSize has just set it or thrown.
            std::filesystem::path out(from);
            out.replace_filename(out.stem().string() + "-" + pictureSizeText(size->width, size->height) + ".png");
            args.output = out.string();
        }
    } else {
        if (has("--view")) {
            // The cast assigns the seed, genome and window part alone; the view's style and
            // palette keep their defaults.
            static_cast<SeedView&>(args.view) = parseViewText(value("--view"));
        } else if (has("--seed")) {
            args.view.seed = parseSeed(value("--seed"), "--seed");
            if (has("--window")) args.view.window = parseWindow(value("--window"), "--window");
        } else {
            throw UsageError(has("--window") ? "--window needs --seed" : "--seed, --view or --from is missing");
        }
        // Set in this branch alone, so the value read from a --from picture is not overwritten.
        args.view.style.thresholded = has("--threshold");
        if (has("-o"))
            args.output = value("-o");
        else if (!args.printTree && !has("--movie"))
            throw UsageError("-o is missing");
    }
    // The palette is loaded here to find errors early, but the view keeps its text. A saved turn
    // belonged to the palette being replaced, so it goes back to 0; --cycle below may then set a
    // new one, which is why the two blocks stand in this order.
    if (has("--palette")) {
        try {
            args.view.palette = paletteFromSpec(value("--palette")).text;
        } catch (const std::runtime_error& e) {
            throw FromError(std::string("--palette: ") + e.what());
        }
        args.view.cycle = 0;
    }
    if (has("--cycle")) {
        const double cycle = parseFiniteDouble(value("--cycle"), "--cycle");
        checkCycle(cycle, "--cycle");
        // The palette may have come from --palette just above or from the saved view.
        if (args.view.palette.empty())
            throw UsageError("--cycle " + value("--cycle").substr(0, 40) +
                             " turns a palette: give --palette N|FILE.gpl|FILE.map (or a view that has one)");
        args.view.cycle = cycle;
    }
    if (has("--movie")) {
        interpretMovie(given, args);
        // --from without -o has made up a PNG name above, which a movie does not use.
        args.output.clear();
        if (!size) throw UsageError("--size is missing");
        // Checked here, before a folder is made or a frame rendered.
        const bool square = size->width == size->height;
        // The conditional covers the whole test: a square is compared with the movie side limit
        // alone, any other shape has to keep both sides within the picture limit and also pass
        // mp4SizeFits.
        if (square ? size->width > movie::MAX_MOVIE_SIDE
                   : size->width > MAX_PICTURE_SIZE || size->height > MAX_PICTURE_SIZE ||
                         !movie::mp4SizeFits(size->width, size->height))
            throw UsageError("--size " + value("--size").substr(0, 40) + " is out of range for a movie: 1 to " +
                             std::to_string(movie::MAX_MOVIE_SIDE) +
                             (square ? ", the largest FFmpeg's H.264 takes"
                                     : " a side, or up to " + std::to_string(MAX_PICTURE_SIZE) +
                                           " with no more pixels, as FFmpeg's H.264 takes"));
    }
    // The output is empty here for a movie, or when just the tree is printed; neither needs a size
    // from this test.
    if (!args.output.empty() && !size) throw UsageError("--size is missing");
    if (has("--part")) {
        if (has("--movie")) throw UsageError("--part and --movie exclude each other");
        if (!has("-o")) throw UsageError("--part needs -o PART, the part file to write");
        if (value("-o") == STANDARD_OUTPUT)
            throw UsageError("--part writes a part file, which is rewritten at its start once complete, not "
                             "standard output: give -o a name");
        // The size can be read without a test: -o is present, so the output is not empty and the
        // check above has refused a missing size.
        if (size->width != size->height)
            throw UsageError("--part makes square pictures in parts: give --size a single N");
        if (has("--dpi")) throw UsageError("--part writes no print resolution: leave out --dpi");
        try {
            args.part = parsePartIndex(value("--part"));
            // Called for the exception it may throw; the span itself is not used.
            partSpan(size->width, *args.part);  // refuses more parts than the picture has strips
        } catch (const std::runtime_error& e) {
            throw UsageError(e.what());
        }
    }
    // A height of 0 stands for a square: 600 x 600 is stored as size 600 and height 0, 600 x 400
    // as size 600 and height 400.
    if (size) {
        args.view.size = size->width;
        args.view.height = size->height != size->width ? size->height : 0;
    }
    // Applied after the view is read, so it replaces the supersampling a saved picture brought
    // along; when not given, that value stays.
    if (supersample) args.view.style.supersample = *supersample;
    if (args.loop.kind) checkLoopRequest(args);
    return args;
}

}  // namespace

// The order of the handlers matters: FromError is itself a std::exception and would be reported as
// a usage error if the general handler came first. The general one also takes exceptions from the
// parsers and from the standard library, so a failure derived from std::exception reaches the
// caller as an ArgumentError.
std::variant<ToolRequest, ArgumentError> parseArguments(const std::vector<std::string>& arguments,
                                                        bool standardOutputIsTerminal) {
    try {
        return interpret(tokenise(arguments), standardOutputIsTerminal);
    } catch (const FromError& e) {
        return ArgumentError{ArgumentError::Kind::BadInput, e.what()};
    } catch (const std::exception& e) {
        return ArgumentError{ArgumentError::Kind::Usage, e.what()};
    }
}

}  // namespace render_cli
