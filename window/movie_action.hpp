// The window's zoom movie (key M).
#pragma once

namespace quorvane {

struct Window;

// A movie is this long, at this many frames a second: 300 frames.
inline constexpr int MOVIE_SECONDS = 10;
inline constexpr int MOVIE_FPS = 30;

// Renders a zoom movie of the current seed from the full window to the
// current view at the output size, thresholded when the check button is
// on and never with the grid, into the output folder as
// <seed>@<hash>.mp4, the name of the view as Shift+M gives it
// (poster_export.hpp), as long work (progress shown, Esc cancels; returns
// once it has started); when it has ended, says where it went. A file
// already at that name is replaced only after Yes to a question (No: no
// movie, the file stays). A failed or cancelled movie leaves no file
// behind and an earlier file as it was; its failure is reported naming the
// file and the reason. On the full window, where the movie would start, it
// says so and makes nothing: such a movie would stand still.
void export_movie(Window& w);

}  // namespace quorvane
