// The modes of quorvane-render, each carrying out a request
// (tool_request.hpp) and returning the program's exit status: 0 done, 1
// the work could not be done or written, 2 a library or list that cannot
// be read, 130 interrupted.
#pragma once

#include "tool_request.hpp"

namespace render_cli {

// Writes the seed's expression tree to standard output (--print-tree).
int printTree(const ToolRequest& request);

// Breeds children 1 to the count of --children's genome and writes their
// genome texts, one a line.
int printChildren(const ToolRequest& request);

// Writes the picture of the view to -o (a file, or standard output).
int makePicture(const ToolRequest& request);

// Makes, or joins, what --movie asks for.
int makeMovie(const ToolRequest& request);

// Makes the loop --loop asks for, or one frame of it (--loop-frame).
int makeLoop(const ToolRequest& request);

// Makes the contact sheet --contact-sheet asks for.
int makeContactSheet(const ToolRequest& request);

// Makes a part of a picture (--part), or joins parts (--join-parts).
int makeOrJoinPart(const ToolRequest& request);

// Judges the seeds --seeds names into the folder -o.
int makeAtlas(const ToolRequest& request);

// Writes the static web site --site asks for into the folder -o.
int makeSite(const ToolRequest& request);

}  // namespace render_cli
