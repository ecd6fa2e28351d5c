/*
 * Keeps the command line's options in one table and derives the parser's lookup, the --help text
 * and the man page's option list from it, so a changed row reaches all three. findOption and
 * options hand out references into that constant table, while helpText and manOptions walk it in
 * order and build new strings. The usage lines and examples are written by hand beside the table
 * and have to be kept in step with it. Nothing here changes state, so the functions can be called
 * in any order.
 */
#include "tool_options.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

#include "man_text.hpp"
#include "tool_request.hpp"

namespace render_cli {

namespace {

// A row gives the name, the value's name (null when there is none), the help text and the kind,
// then optionally the option it is an alias of and a note for the man page alone. A row of kind
// Value needs a value name, because the parser puts it into its "needs a value" message. An alias
// must name another row exactly, as the parser stores the option under that name. Row order is the
// order in --help and in the man page.
constexpr Option TABLE[] = {
    {"--seed", "S", "the seed: any finite number above 0 (the window draws 1.0 to 99.9999)", Kind::Value},
    {"--window", "R1,C1,R2,C2",
     "the part of the plane shown: the first corner's row and column, then the second's; default 0,0,9,9",
     Kind::Value},
    {"--view", "SEED@R1,C1,R2,C2", "seed and window in one text, as the window shows them; instead of --seed "
     "and --window. A genome stands for the seed to render a bred tree (62.9~3~11@3,3,6,6)", Kind::Value},
    {"--from", "SAVED.png", "the seed, window, thresholding and supersampling saved in a picture made by "
     "Quorvane; without --size at the size it was saved at (its PNG header); without -o the picture goes beside "
     "it as SAVED-N.png (SAVED-WxH.png when not square)", Kind::Value, nullptr,
     "So quorvane-render --from a.png -o b.png makes the same file again."},
    {"--size", "N|WxH", "pixels along each side (N x N), or W wide and H high, each side 1 to 65535; for a movie 1 "
     "to 16254, or W x H up to 16384 a side with no more pixels. A picture that is not square shows the view's "
     "rows (columns) and widens the window along its longer side about its centre, keeping the pixels square. With --from: N along the saved picture's longer "
     "side, keeping its shape",
     Kind::Value, nullptr,
     "A picture that is not square has the \"Size\" text WxH."},
    {"--dpi", "N", "print resolution: a pHYs chunk of N dots per inch (as pixels per metre, rounded), 1 to 100000; "
     "default none", Kind::Value},
    {"--threshold", nullptr, "every channel to 0 or 255 (eight colours), as the window's Image Thresholding",
     Kind::Flag},
    {"--palette", "N|FILE.gpl|FILE.map", "map the picture's colours through a palette after thresholding: "
     "palette number N (1, 2, 3, ...: the same colours everywhere), a GIMP palette or a .map file of R G B lines "
     "(0-255, at most 4096). Each pixel's luminance (299R + 587G + 114B + 500) div 1000 picks an entry of the "
     "palette's 256-entry cyclic gradient; default the colours as drawn, or what --from saved", Kind::Value},
    {"--cycle", "F", "turn the palette by F of a turn, F from 0 up to below 1: entry (L + round(256F)) mod 256; "
     "default 0", Kind::Value},
    {"--print-palette", "N|FILE.gpl|FILE.map", "write the palette's 256 gradient entries, one R G B line each, "
     "and exit", Kind::Value},
    {"--supersample", "N", "smooth: each pixel the rounded mean of an N x N block of the picture rendered at N "
     "times the size, N from 1 to 8 (default 1, or what --from saved); takes N^2 times as long", Kind::Value},
    {"-o", "OUT.png", "the file to write; a file already there is replaced only once the new one is complete. "
     "- writes the PNG to standard output, which must not be a terminal", Kind::Value, nullptr,
     "Its name must end in .png (in any case) unless --force-name is given, since the file is always a PNG."},
    {"--force-name", nullptr, "write -o's file even though its name does not end in .png (it is a PNG all the same)",
     Kind::Flag},
    {"--movie", "OUT.mp4|DIR/", "make a zoom movie from --start-view to the view given: H.264 in an MP4 file "
     "(odd sizes padded by one pixel), or with a name ending in / PNG frames DIR/frame_00000.png ... each "
     "with its view's text chunks; the folder is made when missing", Kind::Value},
    {"--frames", "F|A:B/F", "the movie's frame count F; A:B/F makes only frames A to B-1 of F, into a folder, "
     "identical to the same frames of a whole run. With --loop the loop's frame count, 2 to 100000", Kind::Value,
     nullptr, "Several machines can so share a movie."},
    {"--fps", "N", "frames a second of the MP4 file or the loop, 1 to 240; default 30", Kind::Value},
    {"--start-view", "SEED@R1,C1,R2,C2", "where the movie starts, the same seed as the view; default the full "
     "window. The width shrinks (or grows) by the same factor every frame towards the point that keeps its "
     "place; equal sizes pan in a straight line", Kind::Value},
    {"--frames-from", "DIR", "with --movie OUT.mp4: join the PNG frames in DIR (frame_00000.png upwards) into "
     "the MP4 file", Kind::Value},
    {"--loop", "KIND", "KIND breathe or cycle: make a seamless loop of --frames F frames of the view into -o OUT.mp4, OUT.webp "
     "(lossless) or OUT.png (animated PNG), the extension choosing; WebP and PNG loops play for ever. Frame k shows "
     "time k/F of one turn: breathe moves each colour constant of the tree along a closed path (frame 0 is the "
     "picture itself), cycle turns the view's palette by k/F of a turn (it needs a palette)", Kind::Value, nullptr,
     "A loop's frames are the same bytes on every machine; frame F would be frame 0 again."},
    {"--loop-frame", "K/F", "with --loop: write only frame K (0 to F-1) of a loop of F frames to -o OUT.png, a "
     "still picture with the view's text chunks and a \"Loop\" text \"KIND K/F\"", Kind::Value},
    {"--contact-sheet", "LIBRARY|LIST", "make a contact sheet instead: the views of a kept library (its folder, "
     "e.g. kept, or its kept.txt) or of a text file of view texts, one a line, as a grid of cells of --size N pixels "
     "a side (default 200) in --columns columns, each view's text written beneath its cell; the PNG's \"Views\" text "
     "chunk lists the views in order", Kind::Value, nullptr,
     "A list must be a regular file: a named pipe or a device is refused, never waited on."},
    {"--columns", "C", "the contact sheet's columns, 1 to 256; default 4", Kind::Value},
    {"--part", "I/K", "make part I of K of the picture (I from 0 to K-1): a run of whole strips of the encoder's "
     "rows, written to -o as a part file that names its picture; one process or machine a part", Kind::Value, nullptr,
     "A picture has one strip for about every 2 MiB of rows and at most one part per strip."},
    {"--join-parts", "DIR", "join the part files in DIR (every part of one picture, each once, nothing else) into "
     "the PNG file -o OUT.png without compressing again: the file one process writes, byte for byte", Kind::Value, nullptr,
     "Hidden files are passed over. A file that is not a part (a named pipe is refused, never waited on), a "
     "part of another picture or part count, a second file for a part, a damaged part or a missing one is "
     "refused, naming the first such file, and nothing is written. No header field is trusted: a data length "
     "beyond what the part's strips hold is refused, each part's data is inflated and must hold exactly its "
     "rows, whose Adler-32 must be the header's, and the first and last rows of each part must be those of the "
     "view the headers name, rendered again."},
    {"--seeds", "A:B", "judge the seeds k/10000 for k from A to B-1 (within 10000 to 1000000) on every core, into "
     "DIR/seeds_A-B.csv with -o DIR/: plainness as New Image judges it, PNG size, mean colour, colour entropy",
     Kind::Value, nullptr,
     "Each seed's line is added as soon as it and the lines before it are done, so a run that is stopped "
     "keeps what it judged. A second run into the same folder keeps the lines already there for the range's "
     "first seeds and every thumbnail that is a complete PNG of the right size with its view, renders only "
     "what is missing, says on standard error what it kept and made, and ends with the files a fresh run "
     "writes."},
    {"--thumbs", "N", "with --seeds: also each seed's picture at N x N, DIR/thumbs/SEED.png, with its view",
     Kind::Value},
    {"--site", "LIBRARY|LIST|ATLAS", "write a static web site of the views of a kept library or a list of view "
     "texts into -o DIR/: index.html shows each view at 200 x 200 with its text, a copy button and its quorvane:// "
     "link; each view's page zooms into it through a pyramid of 256 x 256 tiles, each rendered at its own scale. "
     "Of an atlas folder (--seeds): index.html is a map of every seed as one mosaic, with a page for each seed. "
     "Works from disk and from any static web server", Kind::Value, nullptr,
     "Tile (Z, X, Y) is part X (columns) and Y (rows, from the first corner) of the view's window cut into "
     "2^Z x 2^Z parts; each view's tiles.json gives every tile's view text, whose picture at --size 256 is the "
     "tile byte for byte. Leaflet is copied from Debian's libjs-leaflet (or the folder QUORVANE_LEAFLET_DIR "
     "names). A second run into the same folder keeps every picture already there that is a complete PNG with "
     "its view's text chunks and renders only the others."},
    {"--levels", "L", "with --site: each view's tile pyramid has levels 0 to L, L from 0 to 12; default 5 (1,365 "
     "tiles a view), for an atlas's seeds 2", Kind::Value},
    {"--block", "I/K", "with --site of an atlas: render only block I of K of the site's pictures, and no page, "
     "for one machine of several; a last run without --block keeps them all and writes the rest", Kind::Value},
    {"--children", "GENOME", "write the genome texts of children 1 to --count of GENOME, one a line: of a seed "
     "(62.9), of a bred genome (62.9~3), or with (A*B) the crossings of A and B. Each child is bred first, so "
     "every text written renders; --view GENOME~K@R1,C1,R2,C2 then renders one", Kind::Value, nullptr,
     "A genome is SEED, G~K (child K of G, 1 to 9999) or (A*B)~K (child K of the crossing of A with B); it "
     "gives the same picture in every later version and on every processor."},
    {"--count", "N", "with --children: how many children, 1 to 9999; default 16", Kind::Value},
    {"--print-tree", nullptr, "write the seed's (or genome's) expression tree to standard output (every bit of "
     "its colours); without -o it renders nothing and needs no --size", Kind::Flag},
    {"--help", nullptr, "show the options and exit", Kind::Info},
    {"-h", nullptr, "the same as --help", Kind::Info, "--help"},
    {"--version", nullptr, "show the version and exit", Kind::Info},
};

// One command form an entry, without the program's name, which helpText puts in front. These lines
// are not wrapped: a long form carries its own line break, and the spaces after it line the rest
// up past "Usage: " and the program's name.
constexpr const char* USAGE[] = {
    "--seed S [--window R1,C1,R2,C2] --size N|WxH [--threshold] [--supersample N] [--dpi N] -o OUT.png",
    "--view SEED@R1,C1,R2,C2 --size N|WxH [--threshold] [--supersample N] [--dpi N] -o OUT.png",
    "--from SAVED.png [--size N|WxH] [--supersample N] [--dpi N] [-o OUT.png]",
    "(--seed S | --view V | --from SAVED.png) --print-tree",
    "--print-palette N|FILE.gpl|FILE.map",
    "--children GENOME [--count N]",
    "--view V --movie OUT.mp4|DIR/ --frames F|A:B/F --size N|WxH\n"
    "                       [--start-view V] [--fps N] [--threshold] [--supersample N]",
    "--movie OUT.mp4 --frames-from DIR [--fps N]",
    "(--seed S | --view V | --from SAVED.png) --loop breathe|cycle --frames F --size N|WxH [--fps N]\n"
    "                       -o OUT.mp4|OUT.webp|OUT.png",
    "(--seed S | --view V | --from SAVED.png) --loop breathe|cycle --loop-frame K/F --size N|WxH -o OUT.png",
    "--contact-sheet LIBRARY|LIST -o SHEET.png [--size N] [--columns C]",
    "(--seed S | --view V | --from SAVED.png) --size N [--supersample N] --part I/K -o PART",
    "--join-parts DIR -o OUT.png",
    "--seeds A:B [--thumbs N] -o DIR/",
    "--site LIBRARY|LIST|ATLAS [--levels L] [--block I/K] -o DIR/",
};

// Unlike the usage lines, the examples include the program's name, since helpText prints them as
// they stand.
constexpr const char* EXAMPLE =
    "quorvane-render --view 62.9@3.0,3.0,6.0,6.0 --size 2400 --supersample 3 -o centre.png";
// 4961 x 7016 pixels at 300 dots per inch are about 16.5 x 23.4 inches, which is A2 portrait (420
// x 594 mm). The heading in helpText says so, so size and dpi have to change together with it.
constexpr const char* POSTER_EXAMPLE =
    "quorvane-render --view 62.9@3.0,3.0,6.0,6.0 --size 4961x7016 --dpi 300 --supersample 2 -o a2.png";
// 120 frames at the default rate of 30 a second last 4 s, the length that helpText's heading
// gives.
constexpr const char* LOOP_EXAMPLE =
    "quorvane-render --view 62.9@3.0,3.0,6.0,6.0 --loop breathe --frames 120 --size 480 -o breathe.webp";
// 300 frames at the default 30 a second make the 10 s named in helpText's heading.
constexpr const char* MOVIE_EXAMPLE =
    "quorvane-render --view 62.9@4.0,4.0,5.0,5.0 --movie zoom.mp4 --frames 300 --size 1080";

// `text` broken into lines of at most `width` characters at spaces, every
// line after the first indented by `indent`.
std::string wrapped(const std::string& text, std::size_t width, std::size_t indent) {
    // `out` collects finished lines and `line` the one being filled. `width` does not include the
    // indent, so a caller has to take that off the full line length first.
    std::string out, line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        // The last word has no space after it and runs to the end of the text.
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        // The 1 is the space before the word. At a width of 49, a line of 44 characters still
        // takes a word of 4 (44 + 1 + 4 = 49), while a word of 5 starts the next line. A word
        // longer than the width is not cut: on an empty line this test is false, so it stands
        // there alone and sticks out.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n" + std::string(indent, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        // Steps over the space. After the last word this is one past the text's length, which ends
        // the loop.
        start = end + 1;
    }
    // The line still being filled has not been added yet. No line break follows it, so the caller
    // adds its own; an empty text gives an empty string.
    return out + line;
}

}  // namespace

// The table has static storage, so the span and pointers into it stay valid for the whole run.
std::span<const Option> options() { return TABLE; }

// Names have to match in full: --thresh does not find --threshold, and an unknown name gives null.
// An alias gives its own row and not the one it stands for, so the caller has to follow sameAs
// itself. The scan goes through to the end, so of two rows with the same name the later would win;
// names should therefore be unique.
const Option* findOption(std::string_view name) {
    const Option* found = nullptr;
    for (const Option& o : TABLE)
        if (name == o.name) found = &o;
    return found;
}

// Builds the man page's option list in roff, one tagged paragraph for each option that is not an
// alias.
std::string manOptions() {
    // Collected before any text is written, because a help text may name options that stand
    // further down the table, as --from does with --size and -o.
    std::vector<std::string> bold;
    for (const Option& o : TABLE) bold.emplace_back(o.name);
    std::string roff;
    for (const Option& o : TABLE) {
        // An alias gets no paragraph of its own; the inner loop below adds its name to the tag of
        // the main option.
        if (o.sameAs) continue;  // with the option it stands for
        // The tag as the man macros set it: .B for a flag, .BI for an
        // option and its value, .BR for several names.
        std::vector<std::string> names;
        // The aliases go in before the option itself, so --help is tagged with -h first and --help
        // second. sameAs is tested for null before a string_view is made from it, which must not
        // be given a null pointer.
        for (const Option& other : TABLE)
            if (other.sameAs && std::string_view(other.sameAs) == o.name) names.push_back(quorvane::roffText(other.name));
        names.push_back(quorvane::roffText(o.name));
        std::string tag;
        // The separator is a quoted argument of its own: -h ", " --help. As .BR sets its arguments
        // in bold and roman by turns, the names come out bold and the comma between them roman.
        for (std::size_t i = 0; i < names.size(); ++i) tag += (i == 0 ? "" : " \", \" ") + names[i];
        // For --seed this gives .BI --seed " S". The font macros join their arguments without a
        // space, so the space before the value's name has to be inside the quotes.
        if (o.valueName)
            tag = (names.size() == 1 ? ".BI " : ".BR ") + tag + " \" " + quorvane::roffText(o.valueName) + "\"";
        else
            tag = (names.size() == 1 ? ".B " : ".BR ") + tag;
        // .TP takes the next line as the paragraph's tag, so the tag line must follow it directly,
        // with the help text after that. The help texts in the table are fragments and go through
        // sentence() first; the notes are already written as full sentences and do not.
        roff += ".TP\n" + tag + "\n" + quorvane::roffText(quorvane::sentence(o.help), bold) + "\n";
        // No macro comes between, so the note continues the option's paragraph.
        if (o.manNote) roff += quorvane::roffText(o.manNote, bold) + "\n";
    }
    return roff;
}

// Puts together the usage forms, the option list, the examples and the notes on environment and
// exit status, already broken into lines and ending in a line break. The man page notes are left
// out, and an alias such as -h is listed as a row of its own, unlike in manOptions.
std::string helpText() {
    std::string text;
    // The first form follows "Usage: "; the later ones get seven spaces, the same width, so that
    // the forms line up.
    for (std::size_t i = 0; i < std::size(USAGE); ++i)
        text += std::string(i == 0 ? "Usage: " : "       ") + PROGRAM + " " + USAGE[i] + "\n";
    text += "\nRenders the picture of a seed over a window of the plane as a PNG file with the\n"
            "same pixels and text chunks as the window's Save Image.\n\nOptions:\n";
    constexpr std::size_t COLUMN = 30;  // where the options' help starts
    for (const Option& o : TABLE) {
        std::string head = std::string("  ") + o.name + (o.valueName ? std::string(" ") + o.valueName : "");
        // A head of up to 28 characters stays on the line with its help, with at least two spaces
        // between: "  --window R1,C1,R2,C2" has 22 and gets 8 more. "  --palette
        // N|FILE.gpl|FILE.map" has 31, so its help starts on the next line at the same column. The
        // test also keeps the unsigned subtraction from wrapping.
        head += head.size() + 2 <= COLUMN ? std::string(COLUMN - head.size(), ' ') : "\n" + std::string(COLUMN, ' ');
        // 79 - 30 leaves 49 characters for the help, so that with the indent a line ends by column
        // 79 unless a single word is longer than that.
        text += head + wrapped(o.help, 79 - COLUMN, COLUMN) + "\n";
    }
    // The lengths and the paper size in these headings follow from the example constants above and
    // are not computed. The first literal is made a std::string because two plain literals or
    // pointers cannot be added.
    text += std::string("\nExample:\n  ") + EXAMPLE + "\n\nAn A2 portrait poster at 300 dpi:\n  " + POSTER_EXAMPLE +
            "\n\nA zoom movie, 10 s at 30 frames a second:\n  " +
            MOVIE_EXAMPLE + "\n\nA seamless loop of 4 s that plays for ever:\n  " + LOOP_EXAMPLE + "\n\n" +
            "Environment: QUORVANE_ISA=baseline|avx2|avx512 forces the engine's instruction\n"
            "set level (the pixels are the same at each).\n\n" +
            "Exit status: 0 done, 1 the picture could not be made or written, 2 bad\n"
            "arguments or a --from file, library or list that cannot be read, 130\n"
            "interrupted.\n";
    return text;
}


}  // namespace render_cli
