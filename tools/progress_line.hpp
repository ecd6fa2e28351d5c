// Interrupts and the progress line: what a long render shows on a
// terminal, and how Ctrl-C reaches it.
#pragma once

#include <chrono>
#include <string>

namespace render_cli {

// Ctrl-C or a termination request stops the render between bands, so that
// its temporary file is removed; a second one ends the program at once.
void catchInterrupts();

// A progress line on standard error while a render runs longer than
// SHOW_AFTER, only when standard error is a terminal. It is rewritten in
// place and erased when the render ends. As a progress callback it
// answers false once the program is interrupted (catchInterrupts).
class ProgressLine {
public:
    explicit ProgressLine(std::string what, std::string units = "rows");

    bool operator()(long long done, long long total);

    void erase();

private:
    static constexpr std::chrono::milliseconds SHOW_AFTER{1000};
    std::string what_, units_;
    bool terminal_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    int shownPercent_ = -1;  // -1: no line shown
};

}  // namespace render_cli
