#include <QApplication>
#include <QWidget>

#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "home.hpp"
#include "library_ui.hpp"
#include "start_arguments.hpp"
#include "start_failure.hpp"
#include "view_handover.hpp"
#include "window.hpp"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // A view to start at; the toolkit has taken its own options out.
    std::optional<image_util::SeedView> view;
    try {
        view = quorvane::startView(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        quorvane::report_start_failure(e.what());
        return quorvane::BAD_ARGUMENTS_STATUS;
    }
    try {
        const auto where = quorvane::enterWorkingFolder(QCoreApplication::applicationDirPath().toStdString());
        // One window per working folder, held until the program ends, and
        // taken before anything is written there. A view for a window
        // already running there goes to that window.
        const auto lock = quorvane::lock_or_hand_over(view);
        if (!lock) return 0;
        if (where.data) {
            quorvane::prepareHome(".", *where.data);
            std::cout << "Quorvane works in " << where.folder.string() << "; saved pictures go to its output_images/"
                      << " unless you choose another folder." << std::endl;
        }
        quorvane::start_up();
        const auto window = quorvane::build_window();
        quorvane::quit_on_termination_signals();
        quorvane::show_window(*window);
        // Keys work at once, without a first click into the window.
        window->root->raise();
        window->root->activateWindow();
        try {
            quorvane::receive_views(*window, quorvane::viewSocketPath("."));
        } catch (const std::exception& e) {
            std::cerr << "Quorvane: links opened while this window runs start a window of their own, which is "
                         "refused: " << e.what() << std::endl;
        }
        if (view) quorvane::show_handed_view(*window, *view);
        // For measuring start-up (bench/startup_bench.py): end once painted.
        if (qEnvironmentVariableIsSet("QUORVANE_QUIT_AFTER_FIRST_PAINT")) quorvane::quit_after_first_paint(*window);
        return app.exec();
    } catch (const std::exception& e) {
        // On standard error, and in a dialog when nobody reads that.
        quorvane::report_start_failure(e.what());
        return 1;
    }
}
