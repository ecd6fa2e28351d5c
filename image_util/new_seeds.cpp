#include "new_seeds.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine.hpp"
#include "expr_tree.hpp"
#include "png_size.hpp"
#include "progress.hpp"
#include "worker_pool.hpp"

namespace image_util {

namespace {

bool isPlainProgram(const Program& program) {
    return !encodedSizeExceeds(
        program.width(), program.height(),
        [&](int y0, int y1, std::uint8_t* rgb) { program.render(y0, y1, rgb); }, PLAIN_JUDGE_BAND_ROWS,
        PLAIN_PICTURE_BYTES);
}

}  // namespace

bool isPlainSeed(double seed, Mt19937& rng) { return isPlainTree(growTree(seed, rng)); }

bool isPlainTree(const std::vector<Node>& tree) {
    return isPlainProgram(Program(tree, NEW_IMAGE_SIZE, NEW_IMAGE_SIZE, FULL_WINDOW));
}

bool isPlainPicture(const Picture& picture) { return !encodedSizeExceeds(picture, PLAIN_PICTURE_BYTES); }

bool isMostlyOneColour(const Picture& picture) {
    const std::size_t pixels = picture.rgb.size() / 3;
    if (pixels == 0) return false;
    std::array<std::size_t, 64> bins{};
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = picture.rgb.data() + 3 * i;
        ++bins[static_cast<std::size_t>((p[0] >> 6) << 4 | (p[1] >> 6) << 2 | (p[2] >> 6))];
    }
    for (const std::size_t count : bins)
        if (static_cast<double>(count) > ONE_COLOUR_SHARE * static_cast<double>(pixels)) return true;
    return false;
}

namespace {

// A drawn seed with its tree and the generator as growing the tree left it.
struct Candidate {
    double seed = 0;
    std::vector<Node> tree;
    Mt19937 after;
};

// The cell of a candidate, or none when the sheet passes over it; the
// engine's work runs with `schedule`.
std::optional<SheetCell> judge(const Candidate& c, const SheetOptions& options, const Schedule& schedule) {
    if (isPlainProgram(Program(c.tree, NEW_IMAGE_SIZE, NEW_IMAGE_SIZE, FULL_WINDOW, schedule))) return std::nullopt;
    SheetCell cell{c.seed, {}};
    const Program small(c.tree, SHEET_CELL_SIZE, SHEET_CELL_SIZE, FULL_WINDOW, schedule);
    cell.picture.width = cell.picture.height = SHEET_CELL_SIZE;
    cell.picture.rgb.resize(static_cast<std::size_t>(SHEET_CELL_SIZE) * SHEET_CELL_SIZE * 3);
    small.render(0, SHEET_CELL_SIZE, cell.picture.rgb.data());
    if (options.sharper && isMostlyOneColour(cell.picture)) return std::nullopt;
    if (options.thresholded) thresholdPixels(cell.picture);
    return cell;
}

Candidate drawCandidate(Mt19937& drawing) {
    Candidate c;
    c.seed = drawNewSeed(drawing);
    // Growing the tree leaves the generator as New Image's render of this
    // seed would, whether or not the seed is shown.
    c.tree = growTree(c.seed, drawing);
    c.after = drawing;
    return c;
}

void checkCount(int count) {
    if (count < 1) throw std::invalid_argument("a sheet needs at least one cell, not " + std::to_string(count));
}

// The sheets draw one cell per thread: the engine's own threads are not
// used for a cell.
Schedule oneThread() {
    Schedule single;
    single.threads = 1;
    return single;
}

// `count` threads running `work`, which returns once `stop` is set under
// `mutex`. finish() sets it and joins them; the object going away does so
// too, so that an error or a cancel never leaves a thread running.
class Lanes {
public:
    Lanes(int count, std::mutex& mutex, bool& stop, const std::function<void()>& work) : mutex_(mutex), stop_(stop) {
        try {
            for (int k = 0; k < count; ++k) threads_.emplace_back(work);
        } catch (...) {
            finish();
            throw;
        }
    }
    ~Lanes() { finish(); }
    Lanes(const Lanes&) = delete;
    Lanes& operator=(const Lanes&) = delete;

    void finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    std::mutex& mutex_;
    bool& stop_;
    std::vector<std::thread> threads_;
};

}  // namespace

std::vector<SheetCell> drawSheetOneByOne(Mt19937& rng, int count, const SheetOptions& options,
                                         const CellReady& ready) {
    checkCount(count);
    // Drawn on a copy, so that a failure or a cancel leaves `rng` as it was.
    Mt19937 drawing = rng;
    std::vector<SheetCell> cells;
    while (static_cast<int>(cells.size()) < count) {
        const Candidate c = drawCandidate(drawing);
        std::optional<SheetCell> cell = judge(c, options, Schedule{});
        if (!cell) continue;
        if (ready && !ready(static_cast<int>(cells.size()), *cell)) throw Cancelled();
        cells.push_back(std::move(*cell));
    }
    rng = drawing;
    return cells;
}

std::vector<SheetCell> drawSheet(Mt19937& rng, int count, const SheetOptions& options, const CellReady& ready) {
    checkCount(count);
    // One candidate per thread: the engine's own threads are not used, so
    // that each core both computes rows and counts their encoded bytes, and
    // takes the next candidate as soon as it is done with one (a plain
    // candidate takes all its rows, a rich one a few hundred).
    const Schedule single = oneThread();

    std::mutex mutex;
    std::condition_variable changed;
    Mt19937 drawing = rng;
    std::deque<Candidate> candidates;               // drawn in order; never moved once drawn
    std::deque<std::optional<SheetCell>> results;   // by candidate
    std::deque<bool> judged;                        // by candidate
    std::size_t next = 0;
    bool stop = false;
    std::exception_ptr failure;

    const auto work = [&] {
        for (;;) {
            const Candidate* c = nullptr;
            std::size_t index = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stop || failure) return;
                index = next++;
                while (candidates.size() <= index) {
                    candidates.push_back(drawCandidate(drawing));
                    results.emplace_back();
                    judged.push_back(false);
                }
                c = &candidates[index];
            }
            std::optional<SheetCell> cell;
            try {
                cell = judge(*c, options, single);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!failure) failure = std::current_exception();
                changed.notify_all();
                return;
            }
            std::lock_guard<std::mutex> lock(mutex);
            results[index] = std::move(cell);
            judged[index] = true;
            changed.notify_all();
        }
    };
    Lanes lanes(workerThreads(), mutex, stop, work);

    // Cells are taken in the order drawn, as soon as every candidate before
    // them is judged; candidates after the last cell needed are dropped, as
    // New Image would never have drawn them.
    std::vector<SheetCell> cells;
    Mt19937 last = rng;
    std::size_t taken = 0;
    while (static_cast<int>(cells.size()) < count) {
        std::optional<SheetCell> cell;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return failure || (taken < judged.size() && judged[taken]); });
            if (failure) std::rethrow_exception(failure);
            cell = std::move(results[taken]);
            if (cell) last = candidates[taken].after;
            ++taken;
        }
        if (!cell) continue;
        if (ready && !ready(static_cast<int>(cells.size()), *cell)) throw Cancelled();
        cells.push_back(std::move(*cell));
    }
    lanes.finish();
    rng = last;
    return cells;
}

std::vector<ViewCell> drawViewSheet(const std::vector<SeedView>& views, const SheetOptions& options,
                                    const ViewCellReady& ready) {
    const std::size_t n = views.size();
    // One view per thread, as for candidates: the engine's own threads
    // are not used for a cell (breeding a child still judges its picture
    // with them).
    const Schedule single = oneThread();

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ViewCell> cells(n);
    std::vector<bool> done(n, false);
    std::size_t next = 0;
    bool stop = false;
    std::exception_ptr failure;

    const auto work = [&] {
        for (;;) {
            std::size_t index = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stop || failure || next >= n) return;
                index = next++;
            }
            ViewCell cell;
            try {
                Mt19937 rng;  // a view's picture never depends on it
                cell.picture = engineRender(views[index], SHEET_CELL_SIZE, SHEET_CELL_SIZE, rng, single);
                if (options.thresholded) thresholdPixels(cell.picture);
            } catch (const std::bad_alloc&) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!failure) failure = std::current_exception();
                changed.notify_all();
                return;
            } catch (const std::exception& e) {
                cell = ViewCell{{}, e.what()};
            }
            std::lock_guard<std::mutex> lock(mutex);
            cells[index] = std::move(cell);
            done[index] = true;
            changed.notify_all();
        }
    };
    Lanes lanes(static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(workerThreads()), n)), mutex, stop,
                work);
    for (std::size_t k = 0; k < n; ++k) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return failure || done[k]; });
            if (failure) std::rethrow_exception(failure);
        }
        // Never written again once done.
        if (ready && !ready(static_cast<int>(k), cells[k])) throw Cancelled();
    }
    lanes.finish();
    return cells;
}

}  // namespace image_util
