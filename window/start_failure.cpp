/*
 * Reports a failed start on standard error first, then in a modal dialog when that text would
 * probably go unseen.
 */
#include "start_failure.hpp"

#include <QGuiApplication>
#include <QMessageBox>
#include <QString>

#include <unistd.h>

#include <exception>
#include <iostream>

namespace quorvane {

bool start_failure_needs_dialog(int errorFd, const QString& platform) {
    // isatty also gives 0 for a closed descriptor, which therefore counts as unread.
    if (::isatty(errorFd)) return false;  // someone reads it there
    return platform != "offscreen" && platform != "minimal";
}

void show_start_failure(const std::string& text) {
    QMessageBox box(QMessageBox::Critical, START_FAILURE_TITLE, QString::fromStdString(text), QMessageBox::Ok);
    box.exec();
}

void report_start_failure(const std::string& reason) {
    const std::string text = "Quorvane cannot start: " + reason;
    // Written and flushed before the dialog, which blocks until closed and may itself fail.
    std::cerr << text << std::endl;
    try {
        if (start_failure_needs_dialog(STDERR_FILENO, QGuiApplication::platformName())) show_start_failure(text);
    } catch (const std::exception&) {
        // Told on standard error already.
    }
}

}  // namespace quorvane
