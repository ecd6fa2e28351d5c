// What one run of quorvane-render is asked to do: the arguments read into
// a request (tool_arguments.hpp makes it), which the modes then carry out.
#pragma once

#include <optional>
#include <string>

#include "atlas.hpp"
#include "contact_sheet.hpp"
#include "genome.hpp"
#include "geometry.hpp"
#include "loop.hpp"
#include "movie.hpp"
#include "picture_parts.hpp"
#include "site.hpp"
#include "view_texts.hpp"

namespace render_cli {

// The program's name, as its messages and --help begin.
constexpr const char* PROGRAM = "quorvane-render";

// -o's value that stands for standard output.
constexpr const char* STANDARD_OUTPUT = "-";

// What --movie and the options beside it ask for.
struct MovieArguments {
    std::string output;      // empty: no movie
    bool folder = false;     // PNG frames into the folder `output`, else an MP4 file
    movie::FrameRange range;
    int fps = 30;
    std::optional<image_util::ZoomWindow> start;
    std::string framesFrom;  // join these frames instead of rendering
};

// What --loop and the options beside it ask for; the loop's view is the
// request's view, its file the request's output.
struct LoopArguments {
    std::optional<movie::LoopKind> kind;  // none: no loop
    int frames = 0;
    int fps = 30;
    std::optional<int> frame;  // --loop-frame: this frame alone, as a still PNG

    movie::LoopSpec spec(const image_util::View& view) const { return {view, *kind, frames, fps}; }
};

// What --contact-sheet asks for.
struct SheetArguments {
    std::string source;  // empty: no contact sheet
    int cellSize = image_util::CONTACT_DEFAULT_CELL;
    int columns = image_util::CONTACT_DEFAULT_COLUMNS;
};

// What --seeds and --thumbs ask for.
struct AtlasArguments {
    image_util::SeedRange range;  // empty: no atlas
    int thumbs = 0;
};

// What --site and --levels ask for.
struct SiteArguments {
    std::string source;  // empty: no site
    int levels = -1;     // -1: the default of the source's kind
    image_util::SiteBlock block;
};

// What --children and --count ask for.
struct ChildrenArguments {
    std::optional<image_util::Genome> parent;  // none: no children
    int count = DEFAULT_CHILD_COUNT;
    static constexpr int DEFAULT_CHILD_COUNT = 16;
};

struct ToolRequest {
    std::string info;  // --help or --version: print this, do nothing else
    SheetArguments sheet;
    image_util::View view;
    int dpi = 0;  // 0: no pHYs chunk
    bool printTree = false;
    std::string output;  // empty: no picture; STANDARD_OUTPUT: to standard output
    MovieArguments movie;
    LoopArguments loop;
    std::optional<image_util::PartIndex> part;  // make this part of the picture into `output`
    std::string joinParts;                      // join the parts in this folder into `output`
    AtlasArguments atlas;                       // judge seeds into the folder `output`
    ChildrenArguments children;                 // print the genome texts of children
    SiteArguments site;                         // write a web site into the folder `output`
};

}  // namespace render_cli
