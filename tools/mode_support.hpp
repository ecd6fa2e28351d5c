// What the modes of quorvane-render share: a piece of work turned into a
// message and an exit status, the warning about a flat window, and the
// clean-up of writes killed before they ended.
#pragma once

#include <functional>
#include <string>

#include "geometry.hpp"
#include "progress_line.hpp"

namespace render_cli {

// Runs `work` and turns its failure into a message and an exit status:
// 130 when interrupted (`kept` says what is left), 1 for any other error
// (`memory` names what did not fit). The progress line is cleared first.
int reported(ProgressLine& progress, const std::string& kept, const std::string& memory,
             const std::function<void()>& work);

// The window's corners in one coordinate give every row (or column) the
// same value: a picture of stripes or of one colour. Rendered anyway, as
// the window's zooms do, with a word on standard error.
void warnAboutWindow(const image_util::ZoomWindow& w);

// Removes what writes of this program killed before they ended left
// beside `path` (replace_file.hpp); quietly, as nothing depends on it.
void removeLeftoversBeside(const std::string& path);

// The reason a write to an output failed, for messages: the system's, and
// for EPIPE what it means.
std::string outputFailure(int error);

}  // namespace render_cli
