// A zoom movie (movie.hpp): an MP4 file, or frames as PNG files in a
// folder, all of them or a range of them so that machines can share the
// work; or such frames joined into an MP4 file.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "geometry.hpp"
#include "mode_support.hpp"
#include "modes.hpp"
#include "movie.hpp"
#include "progress.hpp"

namespace render_cli {

using namespace image_util;

int makeMovie(const ToolRequest& args) {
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

}  // namespace render_cli
