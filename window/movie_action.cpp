#include "movie_action.hpp"

#include <QApplication>
#include <QMessageBox>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "explorer.hpp"
#include "export_dialogs.hpp"
#include "home.hpp"
#include "long_work.hpp"
#include "messages.hpp"
#include "movie.hpp"
#include "number_text.hpp"
#include "poster_export.hpp"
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

// True when the user agrees to replace the file `named` (a dialog, No by
// default), over the window that has the keys (full screen's or the
// main window).
bool agreeToReplace(Window& w, const std::string& named) {
    QWidget* over = QApplication::activeWindow() ? QApplication::activeWindow() : w.root.get();
    QMessageBox question(QMessageBox::Question, REPLACE_TITLE,
                         QString::fromStdString(named + " already exists. Replace it?"),
                         QMessageBox::Yes | QMessageBox::No, over);
    question.setDefaultButton(QMessageBox::No);
    const bool yes = question.exec() == QMessageBox::Yes;
    over->activateWindow();  // the window's keys, Esc among them, work again
    return yes;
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
    // Each view has a name of its own, as Shift+M gives it: a movie of
    // another view of the seed is another file. One already at the name is
    // replaced only after Yes to a question.
    const std::string path = request.folder + "/" + viewFileStem(request.view) + ".mp4";
    const std::string named = messagePath(path);
    std::error_code ignored;
    const bool replace = std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
    if (replace && !agreeToReplace(w, named)) return show_info(w, "No movie made: " + named + " stays as it was");
    // The work holds copies of all it needs: the action returns as soon as
    // it has started. Without the user's Yes nothing is replaced, not even
    // a file that appears at the name meanwhile.
    const auto work = [spec, path, named, replace](const image_util::Progress& progress) {
        try {
            movie::writeMovie(path, spec, progress, replace);
        } catch (const image_util::Cancelled&) {
            throw;
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(replaced(e.what(), path, named));  // the folder named whole
        }
    };
    const std::string side = std::to_string(spec.view.size);
    const std::string done = "Saved the movie " + named + ", " + std::to_string(MOVIE_SECONDS) + " s at " +
                             std::to_string(MOVIE_FPS) + " frames a second, " + side + " \u00d7 " + side +
                             (replace ? ", replacing the earlier movie of this view" : "");
    Window* win = &w;
    long_work(w, "Movie", work, [win, done, folder = request.folder] { show_saved(*win, done, folder); });
}

}  // namespace quorvane
