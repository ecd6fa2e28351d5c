#include "movie_action.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>

#include "long_work.hpp"
#include "movie.hpp"
#include "number_text.hpp"
#include "explorer.hpp"
#include "view_texts.hpp"
#include "window.hpp"

namespace quorvane {

namespace {

// `text` with `from` replaced by `to` wherever it occurs.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

void export_movie(Window& w) {
    // Everything the movie needs is read here, in the window's thread,
    // before the work starts.
    const OutputRequest request = w.explorer.output(".mp4", {w.threshold_state(), 1});
    const movie::MovieSpec spec =
        movie::zoomMovie(request.view, image_util::FULL_WINDOW, MOVIE_SECONDS * MOVIE_FPS, MOVIE_FPS);
    if (spec.start == spec.view.window) {
        // A movie from the full window to the full window would stand still.
        show_info(w, "No movie: the view on screen is the full window, where the movie starts; zoom in first "
                     "(Shift+M chooses another start)");
        return;
    }
    const std::string path = request.path;
    const std::string named = request.named;
    std::error_code ignored;
    const bool replacing = std::filesystem::exists(path, ignored);
    // The work holds copies of all it needs: the action returns as soon as
    // it has started.
    const auto work = [spec, path, named](const image_util::Progress& progress) {
        try {
            movie::writeMovie(path, spec, progress);
        } catch (const image_util::Cancelled&) {
            throw;
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(replaced(e.what(), path, named));  // a long folder name shortened
        }
    };
    const std::string side = std::to_string(spec.view.size);
    const std::string done = "Saved the movie " + named + ", " + std::to_string(MOVIE_SECONDS) + " s at " +
                             std::to_string(MOVIE_FPS) + " frames a second, " + side + " \u00d7 " + side +
                             (replacing ? ", replacing the earlier movie of this seed" : "");
    Window* win = &w;
    long_work(w, "Movie", work, [win, done] { show_info(*win, done); });
}

}  // namespace quorvane
