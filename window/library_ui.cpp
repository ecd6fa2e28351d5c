/*
 * Runs the picture sheets laid over the window (candidates, kept views and bred children), the
 * keeping and removing of views, the contact sheet and the saving of the history. The state lives
 * in the window's LibraryUi: its open field says which sheet is up, and paging, choosing and
 * deleting branch on it. A sheet function fills the cells and remembers the views behind them, so
 * that a cell index from a click or key can be turned back into a view for go_to. setup_library
 * must run before the sheet commands, which use the library without checking for it. History is
 * written when its change count differs from the last saved one.
 */
#include "library_ui.hpp"
#include "palette.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QImage>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "actions.hpp"
#include "contact_sheet.hpp"
#include "history_file.hpp"
#include "home.hpp"
#include "long_work.hpp"
#include "messages.hpp"
#include "new_seeds.hpp"
#include "number_text.hpp"
#include "random.hpp"
#include "engine.hpp"
#include "genome.hpp"
#include "render.hpp"
#include "replace_file.hpp"
#include "sheet_widget.hpp"
#include "state_file.hpp"
#include "window.hpp"

namespace quorvane {

namespace {

using image_util::SeedView;

// QImage's constructor only wraps the buffer it is given, so copy() makes an image that outlives
// the Picture. The row length is passed because QImage otherwise expects rows padded to 4 bytes: a
// picture 5 wide has rows of 15 bytes, not 16.
QImage toImage(const image_util::Picture& p) {
    return QImage(p.rgb.data(), p.width, p.height, p.width * 3, QImage::Format_RGB888).copy();
}

// A candidate is told by its seed alone; any other view by its full view text.
QString cellCaption(const SeedView& view, bool candidate) {
    return QString::fromStdString(candidate ? "Seed " + image_util::NumberText(view.seed) : image_util::viewText(view));
}

// Shows the current page from the pictures already held, so paging back draws nothing anew. The
// position counts from 0, hence the + 1 in the title.
void showCandidatePage(Window& w) {
    LibraryUi& l = *w.library;
    const auto& cells = l.candidates.shown();
    l.sheet->clearCells(QString("Candidates, page %1 of %2%3 \u2014 click or key: show; Page Up/Down; Esc: close")
                            .arg(l.candidates.position() + 1)
                            .arg(l.candidates.size())
                            .arg(l.sharper ? ", sharper" : ""));
    for (std::size_t k = 0; k < cells.size(); ++k)
        l.sheet->setCell(static_cast<int>(k), toImage(cells[k].picture), cellCaption({cells[k].seed}, true));
}

// Draws the next candidate page as long work; its cells appear as they are
// ready. The shared generator moves on only once the page is complete.
void drawCandidatePage(Window& w) {
    // Sets up the empty sheet, then hands the drawing to long_work. The work and its completion
    // step share the generator and the page through shared pointers, since both outlive this call.
    LibraryUi& l = *w.library;
    l.sheet->clearCells(QString("Drawing candidates%1 \u2014 Esc: stop").arg(l.sharper ? ", sharper" : ""));
    l.sheet->show();
    l.sheet->raise();
    // A copy of the shared generator. Because a stopped or failed page never writes it back, the
    // next page starts from the shared generator's unchanged state.
    auto rng = std::make_shared<image_util::Mt19937>(image_util::sharedGenerator());
    auto page = std::make_shared<std::vector<image_util::SheetCell>>();
    const image_util::SheetOptions options{w.threshold_state(), l.sharper};
    QPointer<SheetWidget> sheet = l.sheet;
    Window* win = &w;
    // Set before the work starts and cleared by the completion step. If it is still set when the
    // work ends, the handler in setup_library takes the page as failed or cancelled and closes the
    // sheet.
    l.drawing = true;
    long_work(
        w, "Candidate sheet",
        [rng, page, options, sheet](const image_util::Progress& progress) {
            *page = image_util::drawSheet(*rng, image_util::SHEET_CELLS, options,
                                          [&](int index, const image_util::SheetCell& cell) {
                                              const QImage image = toImage(cell.picture);
                                              const QString caption = cellCaption({cell.seed}, true);
                                              // The widget is not touched from the work itself:
                                              // the call is queued to the sheet's own thread.
                                              // Image and caption are captured by value because
                                              // the cell reference may not last until then, and
                                              // the QPointer is checked again in case the sheet is
                                              // gone.
                                              QMetaObject::invokeMethod(
                                                  sheet, [sheet, index, image, caption] {
                                                      if (sheet) sheet->setCell(index, image, caption);
                                                  },
                                                  Qt::QueuedConnection);
                                              // Cell index 0 reports 1 done. The answer of
                                              // progress is passed back to drawSheet.
                                              return progress(index + 1, image_util::SHEET_CELLS);
                                          });
        },
        [win, rng, page] {
            LibraryUi& l = *win->library;
            // Delivers the cells still queued before the page is shown anew, so none of them
            // arrives after the sheet has changed.
            QCoreApplication::sendPostedEvents(l.sheet);
            l.drawing = false;
            // The generator is handed back and the page appended only here, after the whole page
            // is drawn. The append must come before showCandidatePage, which reads the page from
            // the candidates.
            image_util::sharedGenerator() = *rng;
            l.candidates.append(std::move(*page));
            l.open = LibraryUi::Sheet::Candidates;
            showCandidatePage(*win);
        });
}

// Rebuilds the page from the kept list, rendering its cells directly rather than as long work. It
// is called again after a view is kept, removed or brought back while the sheet is open.
void showKeptPage(Window& w) {
    LibraryUi& l = *w.library;
    const std::size_t pages = keptPageCount(l.kept.views().size());
    // The list may have shrunk since the page was chosen. If page index 1 was showing and only one
    // page is left, the index becomes 0.
    if (l.keptPage >= pages) l.keptPage = pages - 1;
    // The views are held as shown, so that a later click, Delete or X maps a cell index to the
    // very view the user sees.
    l.keptShown = keptPage(l.kept.views(), l.keptPage);
    l.sheet->clearCells(
        l.keptShown.empty()
            ? QString("Nothing kept yet \u2014 K keeps the view on screen; Esc: close")
            : QString("Kept views, newest first, page %1 of %2 \u2014 click or key: go there; Delete: remove the "
                      "one under the pointer; Esc: close")
                  .arg(l.keptPage + 1)
                  .arg(pages));
    const bool thresholded = w.threshold_state();
    for (std::size_t k = 0; k < l.keptShown.size(); ++k) {
        const SeedView& view = l.keptShown[k];
        image_util::Mt19937 rng;  // the shared generator is not touched
        image_util::Picture cell = image_util::engineRender(view, image_util::SHEET_CELL_SIZE,
                                                             image_util::SHEET_CELL_SIZE, rng);
        // Thresholding works on the rendered pixels, and the view's own palette is applied after
        // it. The size divided by 3 is the number of pixels, as each takes three bytes.
        if (thresholded) image_util::thresholdPixels(cell);
        image_util::PaletteMapping(view.palette, view.cycle).apply(cell.rgb.data(), cell.rgb.size() / 3);
        l.sheet->setCell(static_cast<int>(k), toImage(cell), cellCaption(view, false));
    }
    l.open = LibraryUi::Sheet::Kept;
    l.sheet->show();
    l.sheet->raise();
}

// The breeding sheet's page as the library holds it: each child rendered
// at the cell size. A child that cannot be bred leaves its cell empty and
// is told once the page is shown.
void showBredPage(Window& w) {
    LibraryUi& l = *w.library;
    // Children are numbered from 1. With 16 cells to a page, page index 2 would begin at child 2 *
    // 16 + 1 = 33. The count is cut short on the last page so that no index passes
    // MAX_CHILD_INDEX.
    const int first = l.bredPage * image_util::SHEET_CELLS + 1;
    const int count = std::min(image_util::SHEET_CELLS, image_util::MAX_CHILD_INDEX - first + 1);
    l.bredShown = bredViews(l.bredParent, l.bredWindow, first, count);
    // A crossing's genome text starts with a bracket, which decides the title's wording. The
    // parent must not be empty, as front() needs a character.
    const bool crossing = l.bredParent.front() == '(';
    l.sheet->clearCells(QString("%1 %2, %3 … %4 — click or key: show; Page Up/Down; Esc: close")
                            .arg(crossing ? "Crossings" : "Children of")
                            .arg(QString::fromStdString(l.bredParent))
                            .arg(first)
                            .arg(first + count - 1));
    const bool thresholded = w.threshold_state();
    std::string failure;
    for (std::size_t k = 0; k < l.bredShown.size(); ++k) {
        const SeedView& view = l.bredShown[k];
        // The try is inside the loop so that one failing child costs only its own cell. Only the
        // first failure's text is kept for the message.
        try {
            image_util::Mt19937 rng;  // the shared generator is not touched
            image_util::Picture cell = image_util::engineRender(view, image_util::SHEET_CELL_SIZE,
                                                                 image_util::SHEET_CELL_SIZE, rng);
            if (thresholded) image_util::thresholdPixels(cell);
            l.sheet->setCell(static_cast<int>(k), toImage(cell), QString::fromStdString(view.genome));
        } catch (const std::exception& e) {
            if (failure.empty()) failure = e.what();
        }
    }
    l.open = LibraryUi::Sheet::Bred;
    l.sheet->show();
    l.sheet->raise();
    if (!failure.empty()) show_info(w, "Some cells are empty: " + failure);
}

// The genome text of what `view` shows: its genome, or its plain seed's.
image_util::Genome viewGenome(const SeedView& view) {
    // An empty genome marks a view of a plain seed; the seed's number text is then parsed as the
    // genome, so both kinds of view can be bred in the same way.
    return view.genome.empty() ? image_util::parseGenome(image_util::NumberText(view.seed))
                               : image_util::parseGenome(view.genome);
}

// Opens the breeding sheet at its first page. The window is taken from the current view once,
// here, so that later pages show the same part of the picture. The parent comes by value, already
// worked out by the caller before the sheet it may depend on is closed.
void openBredSheet(Window& w, std::string parent) {
    LibraryUi& l = *w.library;
    close_sheet(w);
    l.bredParent = std::move(parent);
    l.bredWindow = w.explorer.currentView().window;
    l.bredPage = 0;
    showBredPage(w);
}

}  // namespace

// Makes the views for children first to first + count - 1: first 17 and count 16 give 17 to 32,
// and a count of 0 gives none. They share the parent's root seed and the window and differ only in
// their genome text. Nothing is rendered here.
std::vector<SeedView> bredViews(const std::string& parent, const image_util::ZoomWindow& window, int first,
                                int count) {
    const image_util::Genome genome = image_util::parseGenome(parent, true);
    const double seed = image_util::rootSeed(genome);
    std::vector<SeedView> views;
    for (int k = first; k < first + count; ++k)
        views.emplace_back(seed, window, image_util::genomeText(image_util::childGenome(genome, k)));
    return views;
}

void open_children_sheet(Window& w) {
    openBredSheet(w, image_util::genomeText(viewGenome(w.explorer.currentView())));
}

// Crosses the picture on screen, as first parent, with the kept view under the pointer, as second.
// The crossing's text then serves as the parent of an ordinary breeding sheet, so that the cells
// are numbered children of the crossing.
void cross_with_hovered_kept(Window& w) {
    LibraryUi& l = *w.library;
    const int hovered = l.sheet->hovered();
    // A negative index means no cell is under the pointer, and a page may hold fewer views than it
    // has cells, so both ends are checked before the index is used.
    if (l.open != LibraryUi::Sheet::Kept || hovered < 0 || static_cast<std::size_t>(hovered) >= l.keptShown.size())
        return show_info(w, "Point at a kept view in the kept sheet (Shift+K) to cross the picture on screen with "
                            "it with X");
    image_util::Genome crossing;
    crossing.first = std::make_shared<const image_util::Genome>(viewGenome(w.explorer.currentView()));
    crossing.second =
        std::make_shared<const image_util::Genome>(viewGenome(l.keptShown[static_cast<std::size_t>(hovered)]));
    openBredSheet(w, image_util::genomeText(crossing));
}

// Creates the library and its sheet, loads the kept views and the history, and connects the timers
// and signals. The window's image, root, history, long work and info timer are used here and must
// exist already.
void setup_library(Window& w) {
    w.library = std::make_unique<LibraryUi>();
    LibraryUi& l = *w.library;
    l.sheet = new SheetWidget(w.image->parentWidget());
    Window* win = &w;
    l.sheet->onClick = [win](int index) {
        run_action(*win, "Choose", [&] { choose_sheet_cell(*win, index); });
    };
    // Any button or check button pressed under the sheet closes it first,
    // so that what it does is seen.
    for (QAbstractButton* button : w.root->findChildren<QAbstractButton*>())
        QObject::connect(button, &QAbstractButton::pressed, w.root.get(), [win] { close_sheet(*win); });
    std::vector<std::string> reports;
    // The two loads are caught apart, so that an unreadable kept library does not stop the history
    // from loading, nor either of them the program from starting.
    try {
        const std::string damage = l.kept.load();
        if (!damage.empty()) reports.push_back("Kept library: " + damage);
    } catch (const std::exception& e) {
        reports.push_back(std::string("Kept library: ") + e.what() +
                          "; the library starts empty, and K keeps nothing until that file is readable or moved "
                          "away");
    }
    try {
        const LoadedHistory loaded = l.historyFile.load();
        if (!loaded.damage.empty()) reports.push_back("History: " + loaded.damage);
        w.history = restoredHistory(loaded.history, w.history.current());
    } catch (const std::exception& e) {
        reports.push_back(std::string("History: ") + e.what() +
                          "; the history starts empty, and is not saved until that file is readable or moved away");
    }
    // The restored history counts as saved already. Without this the first timer tick could write
    // back what was just read.
    l.savedChanges = w.history.changes();
    // Writes cut short by a kill leave their temporary files behind.
    image_util::removeLeftovers(".");  // the history's, beside it
    image_util::removeLeftovers(l.kept.folder());
    if (!reports.empty()) {
        // At most two reports can exist, one from each load, so front and back are all of them.
        std::string report = reports.front();
        if (reports.size() > 1) report += "\n" + reports.back();
        std::cerr << "Quorvane: " << report << std::endl;
        show_info(w, report);
        w.infoTimer->stop();  // stays until the next action: the user should read it
    }
    // A sheet that failed or was cancelled while drawn is closed.
    QObject::connect(w.longWork, &LongWork::ended, w.root.get(), [win] {
        // A finished page has cleared the flag by its completion step, and other long work never
        // sets it, so neither closes a sheet here. The queued cells are delivered first; otherwise
        // they could fill the sheet after it was cleared.
        if (!win->library->drawing) return;
        QCoreApplication::sendPostedEvents(win->library->sheet);
        win->library->drawing = false;
        close_sheet(*win);
    });
    l.historyTimer = new QTimer(w.root.get());
    l.historyTimer->setInterval(HISTORY_SAVE_MS);
    QObject::connect(l.historyTimer, &QTimer::timeout, w.root.get(), [win] { save_history_if_changed(*win); });
    l.historyTimer->start();
    // Catches changes made since the last timer tick, including when a termination signal ends the
    // program through quit().
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, w.root.get(),
                     [win] { save_history_if_changed(*win); });
}

bool sheet_open(const Window& w) { return w.library && w.library->open != LibraryUi::Sheet::Closed; }

// Does nothing before setup_library has made the library. The kept or bred views last shown stay
// in their lists, but with open set to Closed no index is matched against them.
void close_sheet(Window& w) {
    if (!w.library) return;
    w.library->open = LibraryUi::Sheet::Closed;
    w.library->sheet->hide();
    w.library->sheet->clearCells({});
}

// Opening the sheet draws a new page rather than showing an old one; the earlier pages stay in the
// candidates. The same command closes the sheet when it is already up.
void toggle_candidate_sheet(Window& w) {
    if (w.library->open == LibraryUi::Sheet::Candidates) {
        close_sheet(w);
        return;
    }
    close_sheet(w);
    drawCandidatePage(w);
}

// Changes how later pages are drawn. Pages already held keep their pictures.
void toggle_sharper_sheet(Window& w) {
    LibraryUi& l = *w.library;
    l.sharper = !l.sharper;
    show_info(w, l.sharper ? "Candidate sheet: sharper, also passing over pictures mostly of one colour"
                           : "Candidate sheet: every seed New Image would show");
}

void toggle_kept_sheet(Window& w) {
    if (w.library->open == LibraryUi::Sheet::Kept) {
        close_sheet(w);
        return;
    }
    close_sheet(w);
    w.library->keptPage = 0;
    showKeptPage(w);
}

// Moves back for a negative step and forward otherwise, by one page whatever the step's size. Past
// the last candidate page a new one is drawn, while the kept and bred sheets stop at their ends
// with a message. With no sheet open nothing happens.
void sheet_page(Window& w, int step) {
    LibraryUi& l = *w.library;
    if (l.open == LibraryUi::Sheet::Candidates) {
        if (step < 0) {
            if (!l.candidates.hasPrevious()) return show_info(w, "No candidate page before this one");
            l.candidates.previous();
            showCandidatePage(w);
        } else if (l.candidates.hasNext()) {
            l.candidates.next();
            showCandidatePage(w);
        } else {
            drawCandidatePage(w);
        }
    } else if (l.open == LibraryUi::Sheet::Kept) {
        const std::size_t pages = keptPageCount(l.kept.views().size());
        if (step < 0 && l.keptPage == 0) return show_info(w, "This is the first page of kept views");
        if (step > 0 && l.keptPage + 1 >= pages) return show_info(w, "This is the last page of kept views");
        l.keptPage = step < 0 ? l.keptPage - 1 : l.keptPage + 1;
        showKeptPage(w);
    } else if (l.open == LibraryUi::Sheet::Bred) {
        // Division rounded up, so that a part-filled last page counts: 100 children at 16 a page
        // would give (100 + 15) / 16 = 7 pages, the last holding 4.
        const int pages = (image_util::MAX_CHILD_INDEX + image_util::SHEET_CELLS - 1) / image_util::SHEET_CELLS;
        if (step < 0 && l.bredPage == 0) return show_info(w, "This is the first page of children");
        if (step > 0 && l.bredPage + 1 >= pages)
            return show_info(w, "This is the last page of children: they go up to " +
                                    std::to_string(image_util::MAX_CHILD_INDEX));
        l.bredPage += step < 0 ? -1 : 1;
        showBredPage(w);
    }
}

// Turns a cell index into a view according to the open sheet and goes there. An index outside the
// page, or with no sheet open, is ignored. The view is a copy, and the sheet closes only after
// go_to returns, so it stays up if go_to throws.
void choose_sheet_cell(Window& w, int index) {
    LibraryUi& l = *w.library;
    if (index < 0) return;
    const auto k = static_cast<std::size_t>(index);
    SeedView view;
    if (l.open == LibraryUi::Sheet::Candidates && k < l.candidates.shown().size())
        view = {l.candidates.shown()[k].seed, image_util::FULL_WINDOW};
    else if (l.open == LibraryUi::Sheet::Kept && k < l.keptShown.size())
        view = l.keptShown[k];
    else if (l.open == LibraryUi::Sheet::Bred && k < l.bredShown.size() && l.sheet->hasCell(index))
        view = l.bredShown[k];
    else
        return;
    // Candidates and children are new pictures, shown in the palette chosen
    // as New Image's are; a kept view comes back in the palette it was kept in.
    if (l.open != LibraryUi::Sheet::Kept) {
        view.palette = w.explorer.palette();
        view.cycle = w.explorer.cycle();
    }
    go_to(w, image_util::viewText(view));
    close_sheet(w);
}

void keep_view(Window& w) {
    const SeedView view = w.explorer.currentView();
    const std::string text = image_util::viewText(view);
    LibraryUi& l = *w.library;
    // What the list held on disk, damaged, and where it went is told too.
    const auto aside = [&] { return l.kept.report().empty() ? "" : "\nKept library: " + l.kept.report(); };
    if (!l.kept.keep(view)) return show_info(w, "Already kept: " + text + aside());
    show_info(w, "Kept " + text + " (" + std::to_string(l.kept.views().size()) + " kept; Shift+K shows them)" + aside());
    if (w.library->open == LibraryUi::Sheet::Kept) showKeptPage(w);
}

void delete_hovered_kept(Window& w) {
    LibraryUi& l = *w.library;
    if (l.open != LibraryUi::Sheet::Kept) return;
    const int hovered = l.sheet->hovered();
    if (hovered < 0 || static_cast<std::size_t>(hovered) >= l.keptShown.size())
        return show_info(w, "Point at a kept view to remove it with Delete");
    // A copy, because showKeptPage below replaces keptShown, and the view is still needed for the
    // message.
    const SeedView view = l.keptShown[static_cast<std::size_t>(hovered)];
    const std::optional<image_util::RemovedView> removed = l.kept.removeRestorably(view);
    if (removed) {
        l.removed.push_back(*removed);
        // Only the latest MAX_REMOVALS_KEPT removals can be undone. The oldest is discarded before
        // its entry is erased, while its record is still at hand.
        if (l.removed.size() > MAX_REMOVALS_KEPT) {
            image_util::discardRemoved(l.removed.front());
            l.removed.erase(l.removed.begin());
        }
    }
    showKeptPage(w);
    const std::string aside = l.kept.report().empty() ? "" : "\nKept library: " + l.kept.report();
    show_info(w, (removed ? "Removed " + image_util::viewText(view) + " from the kept views \u2014 Ctrl+Z brings it back"
                          : image_util::viewText(view) + " is no longer among the kept views") +
                     aside);
}

// Brings back the latest removal first, and repeated calls work backwards through the list. An
// entry is also dropped when its view turns out to be among the kept ones already.
void undo_kept_removal(Window& w) {
    LibraryUi& l = *w.library;
    if (l.removed.empty()) return show_info(w, "Nothing to bring back: Ctrl+Z brings back a kept view Delete removed");
    const image_util::RemovedView last = l.removed.back();
    const bool back = l.kept.restore(last);  // a failure keeps it, to try again
    l.removed.pop_back();
    if (l.open == LibraryUi::Sheet::Kept) showKeptPage(w);
    const std::string aside = l.kept.report().empty() ? "" : "\nKept library: " + l.kept.report();
    const std::string text = image_util::viewText(last.view);
    show_info(w, (back ? "Brought back " + text + " to the kept views" : text + " is among the kept views already") +
                     aside);
}

// The list of removals ends with the library, so nothing could restore them afterwards; what was
// held for them is discarded.
LibraryUi::~LibraryUi() {
    for (const image_util::RemovedView& r : removed) image_util::discardRemoved(r);
}

// Writes all kept views into one picture in the output folder. The views are copied, so that
// keeping or removing some while the work runs does not change the sheet. An empty library or
// folder setting is reported by throwing, before any work starts.
void export_contact_sheet(Window& w) {
    const std::vector<SeedView> views = w.library->kept.views();
    if (views.empty()) throw std::runtime_error("nothing is kept yet: K keeps the view on screen");
    const std::string folder = readState("output_path");
    if (folder.empty())
        throw std::runtime_error(std::string(STATE_FILE) + ": output_path: \"\" is empty, expected a folder");
    const std::string path = folder + "/" + CONTACT_SHEET_NAME;
    // The result is not used. The call stands ahead of long_work so that a layout that throws ends
    // the action here.
    image_util::contactSheetLayout(views, image_util::CONTACT_DEFAULT_CELL, image_util::CONTACT_DEFAULT_COLUMNS);
    Window* win = &w;
    long_work(
        w, "Contact sheet",
        [views, path](const image_util::Progress& progress) {
            image_util::writeContactSheet(path, views, image_util::CONTACT_DEFAULT_CELL,
                                          image_util::CONTACT_DEFAULT_COLUMNS, progress);
        },
        [win, path, folder, count = views.size()] {
            show_saved(*win,
                       "Saved the contact sheet of " + std::to_string(count) + " kept views as " + messagePath(path),
                       folder);
        });
}

// Adds the library's commands to the handlers. They hold a plain pointer to the window, which must
// therefore outlive them.
void add_library_handlers(Window& w, CommandHandlers& handlers) {
    Window* win = &w;
    // Wraps a command so that it goes through run_action under its own name. Taking a plain
    // function pointer is enough because the lambdas in the table capture nothing.
    const auto action = [win](CommandId id, void (*run)(Window&)) {
        return [win, id, run] { run_action(*win, command(id).name.c_str(), [&] { run(*win); }); };
    };
    using C = CommandId;
    const std::pair<CommandId, void (*)(Window&)> table[] = {
        {C::CandidateSheet, toggle_candidate_sheet},
        {C::SharperSheet, toggle_sharper_sheet},
        {C::NextPage, [](Window& on) { sheet_page(on, +1); }},
        {C::PreviousPage, [](Window& on) { sheet_page(on, -1); }},
        {C::Keep, keep_view},
        {C::KeptSheet, toggle_kept_sheet},
        {C::RemoveKept, delete_hovered_kept},
        {C::UndoRemove, undo_kept_removal},
        {C::ContactSheet, export_contact_sheet},
        {C::CrossSheet, cross_with_hovered_kept},
    };
    for (const auto& [id, run] : table) handlers[id] = action(id, run);
    // B: cell 12 while a sheet is open, else the children of the picture.
    handlers[C::ChildrenSheet] = [win, open = action(C::ChildrenSheet, open_children_sheet)] {
        // Indexes count from 0, so 11 is cell 12. With a sheet open the key is used up even if
        // that cell is empty, and no children sheet opens.
        if (!choose_with_key(*win, 11)) open();
    };
    // Cells 10 and up have commands of their own, which do nothing while no sheet is open.
    for (int index = 9; index < image_util::SHEET_CELLS; ++index)
        handlers[sheetCellCommand(index)] = [win, index] {
            if (sheet_open(*win)) choose_with_key(*win, index);
        };
}

// Tells whether a command may run with the sheet left up. Besides the sheet's own commands it
// lists those whose keys choose cells: the nine zoom commands and the cell commands from index 9.
// The set is built once, on the first call.
bool keeps_sheet_open(CommandId id) {
    using C = CommandId;
    static const std::set<CommandId> keeping = [] {
        std::set<CommandId> ids{C::CandidateSheet, C::SharperSheet, C::NextPage, C::PreviousPage, C::Keep,
                                C::KeptSheet,      C::RemoveKept,   C::UndoRemove, C::Cancel,   C::Help,
                                C::Smooth,         // A chooses cell 11 while the sheet is open
                                C::ChildrenSheet,  // B cell 12
                                C::ColoursAsDrawn, // D cell 14
                                C::CrossSheet};
        for (int index = 0; index < 9; ++index) ids.insert(zoomCommand(index));
        for (int index = 9; index < image_util::SHEET_CELLS; ++index) ids.insert(sheetCellCommand(index));
        return ids;
    }();
    return keeping.count(id) > 0;
}

// Returns whether a sheet was open, not whether a cell was chosen, so that the caller knows if the
// key still has its usual meaning.
bool choose_with_key(Window& w, int index) {
    if (!sheet_open(w)) return false;
    run_action(w, "Choose", [&] { choose_sheet_cell(w, index); });
    return true;
}

namespace {

// Index 0 is written by the signal handler and index 1 read by the event loop; -1 means not set up
// yet.
int terminationPipe[2] = {-1, -1};

// A signal can arrive in the middle of any other code, so the handler only writes one byte, which
// is allowed there. Saving and quitting are left to the event loop.
void onTermination(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(terminationPipe[0], &byte, 1);
}

}  // namespace

// Turns SIGTERM and SIGHUP into an ordinary quit, so that aboutToQuit runs and the history is
// saved. The application object must exist, as it owns the notifier. A second call returns at
// once.
void quit_on_termination_signals() {
    if (terminationPipe[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, terminationPipe) != 0) {
        std::cerr << "Quorvane: cannot watch for termination signals; the history is saved each second only"
                  << std::endl;
        return;
    }
    // The socket pair and its notifier are ready before the handlers are installed, so that a
    // signal arriving at once has somewhere to write and someone to read it.
    auto* notifier = new QSocketNotifier(terminationPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(), [notifier] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(terminationPipe[1], &byte, 1);
        // One byte is enough to quit, so the notifier is switched off after the first.
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTermination;
    action.sa_flags = SA_RESETHAND | SA_RESTART;  // the second signal ends the program
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// The save here comes before quit(). The one on aboutToQuit then finds the change count equal and
// does nothing, or tries again if this one failed.
void quit_program(Window& w) {
    save_history_if_changed(w);
    QCoreApplication::quit();
}

void save_history_if_changed(Window& w) {
    // Called on each timer tick, so the usual case of no change must cost only this comparison.
    if (!w.library || w.history.changes() == w.library->savedChanges) return;
    try {
        w.library->historyFile.save(w.history);
        // Recorded only after save() has returned; if it throws, the counts still differ and the
        // next tick tries again. Clearing the failure text lets the same failure be told anew if
        // it comes back after a good save.
        w.library->savedChanges = w.history.changes();
        w.library->historyFailure.clear();
        if (const std::string& aside = w.library->historyFile.report(); !aside.empty()) {
            std::cerr << "Quorvane: History: " << aside << std::endl;
            show_info(w, "History: " + aside);
        }
    } catch (const std::exception& e) {
        // Tried again each second; the same failure is told once.
        if (w.library->historyFailure == e.what()) return;
        w.library->historyFailure = e.what();
        std::cerr << "Quorvane: saving the history failed: " << e.what() << std::endl;
    }
}

}  // namespace quorvane
