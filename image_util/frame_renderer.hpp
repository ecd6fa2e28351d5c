// Frames for live navigation, rendered off the caller's thread.
//
// The window asks for a frame at every wheel notch, drag step or key; most
// of them are outdated before they are finished. A FrameRenderer keeps one
// worker thread that renders the newest request only: a request replaces
// any that waits, and a frame being rendered is abandoned at its next band
// once a newer request has come. The rows of a frame are shared out band
// by band among the worker and the program's worker pool.
//
// Every frame is exact, the pixels the command-line renderer writes for
// the same window and size (thresholded when asked), except a preview:
// asked for with `preview`, the worker first renders the frame's even rows
// and delivers them with each row drawn twice, then renders the odd rows
// and delivers the exact frame. The preview's rows are the exact frame's
// own, so it costs nothing beside the exact frame: the exact frame comes
// as soon as without a preview, the preview after half that time. With
// `supersample` 2 each pixel is the mean of 2 x 2 samples, what
// --supersample 2 gives (never previewed).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine.hpp"
#include "expr_tree.hpp"
#include "geometry.hpp"
#include "render.hpp"
#include "seed_view.hpp"

namespace image_util {

// Rows of a frame computed between two looks at whether it is still
// wanted. A band of 800 pixels is about a tenth of a millisecond of one
// core's work, so an outdated frame stops almost at once, and a band is
// still long enough that handing it out costs nothing noticeable.
inline constexpr int FRAME_BAND_ROWS = 16;

struct FrameRequest {
    SeedView view;  // the seed and the frame's own window (see widenedWindow)
    int width = 0;
    int height = 0;
    RenderStyle style;     // supersample 1: exact; 2 to MAX_SUPERSAMPLE: block means
    bool preview = false;  // deliver the even rows as a preview first
};

struct Frame {
    std::uint64_t id = 0;  // what request() returned for it
    FrameRequest request;
    bool preview = false;  // a preview, to be replaced by the exact frame
    Picture picture;       // width x height; empty when `error` is set
    std::string error;     // why the frame could not be rendered
    std::chrono::steady_clock::time_point requested, finished;
};

class FrameRenderer {
public:
    // Called on the worker thread with each finished frame; must not block
    // for long. `threads` is how many threads render a frame (0: one per
    // hardware thread).
    using Deliver = std::function<void(Frame&&)>;
    explicit FrameRenderer(Deliver deliver, int threads = 0);
    // Abandons any frame and joins the worker.
    ~FrameRenderer();
    FrameRenderer(const FrameRenderer&) = delete;
    FrameRenderer& operator=(const FrameRenderer&) = delete;

    // Asks for a frame; returns its id, larger than every earlier one. An
    // earlier request that waits is dropped, and one being rendered is
    // abandoned at its next band. A request whose sizes are below 1 or
    // whose supersample is out of range is delivered with an error.
    std::uint64_t request(const FrameRequest& request);

    // Drops the waiting request and abandons the one being rendered.
    void abandon();

    // Frames abandoned or dropped so far (for tests and benchmarks).
    std::uint64_t abandonedCount() const { return abandoned_.load(); }

private:
    struct Job {
        std::uint64_t id;
        FrameRequest request;
        std::chrono::steady_clock::time_point requested;
    };
    void run();
    // Renders rows first, first + step, ... of the frame `what` into
    // `out`, which holds the whole frame; false when abandoned on the way.
    bool renderRows(const Job& job, const Program& program, const FrameRequest& what, int first, int step,
                    Picture& out);
    bool wanted(std::uint64_t id) const { return latest_.load() == id; }

    Deliver deliver_;
    int threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Job> pending_;
    bool stopping_ = false;
    std::atomic<std::uint64_t> latest_{0};
    std::atomic<std::uint64_t> abandoned_{0};
    std::uint64_t nextId_ = 0;
    // The worker's own generator and the tree of the seed last grown:
    // frames never touch the shared generator.
    Mt19937 rng_;
    double treeSeed_ = 0;
    std::string treeGenome_;
    std::vector<Node> tree_;
    std::thread worker_;
};

}  // namespace image_util
