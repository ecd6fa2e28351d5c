#include <QApplication>
#include <QWidget>

#include <exception>
#include <iostream>

#include "home.hpp"
#include "library_ui.hpp"
#include "home_lock.hpp"
#include "start_failure.hpp"
#include "window.hpp"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    try {
        const auto where = quorvane::enterWorkingFolder(QCoreApplication::applicationDirPath().toStdString());
        // One window per working folder, held until the program ends, and
        // taken before anything is written there.
        const quorvane::HomeLock lock(".");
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
        // For measuring start-up (bench/startup_bench.py): end once painted.
        if (qEnvironmentVariableIsSet("QUORVANE_QUIT_AFTER_FIRST_PAINT")) quorvane::quit_after_first_paint(*window);
        return app.exec();
    } catch (const std::exception& e) {
        // On standard error, and in a dialog when nobody reads that.
        quorvane::report_start_failure(e.what());
        return 1;
    }
}
