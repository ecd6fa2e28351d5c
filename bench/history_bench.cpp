// Shift+M's start views from a full history: movieStarts over
// ViewHistory::MAX_STEPS steps of one seed, all windows distinct (the
// worst case for finding each once), and all the same. Prints the time of
// each; a plain program, not a test.
#include <chrono>
#include <cstdio>
#include <vector>

#include "history.hpp"

int main() {
    using Clock = std::chrono::steady_clock;
    for (const bool distinct : {true, false}) {
        std::vector<image_util::SeedView> steps;
        for (std::size_t i = 0; i < quorvane::ViewHistory::MAX_STEPS; ++i) {
            const double r = distinct ? 1.0 + static_cast<double>(i) * 1e-5 : 1.0;
            steps.push_back({62.9, {{0, 0}, {r, 9}}});
        }
        const quorvane::ViewHistory history(steps, steps.size() - 1);
        const auto start = Clock::now();
        const std::size_t found = quorvane::movieStarts(history, {31.9, {{0, 0}, {9, 9}}}).size() +
                                  quorvane::movieStarts(history, {62.9, {{0, 0}, {0.5, 9}}}).size();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::printf("%zu steps, %s windows: %zu start views, %.1f ms\n", steps.size(),
                    distinct ? "distinct" : "equal", found, ms);
    }
}
