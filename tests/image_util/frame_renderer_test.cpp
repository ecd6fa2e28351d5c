// Frames for live navigation against the renderers the saves use.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine.hpp"
#include "frame_renderer.hpp"
#include "navigation.hpp"
#include "render.hpp"
#include "supersample.hpp"

using namespace image_util;
using namespace std::chrono_literals;

namespace {

// Collects what a FrameRenderer delivers.
struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Frame> frames;

    // When set, the delivery of the first frame it holds for waits (on the
    // renderer's thread, which renders nothing meanwhile) until release().
    std::function<bool(const Frame&)> holdFor;
    bool released = false;

    FrameRenderer::Deliver deliver() {
        return [this](Frame&& f) {
            std::unique_lock lock(mutex);
            const bool hold = holdFor && holdFor(f);
            if (hold) holdFor = nullptr;
            frames.push_back(std::move(f));
            arrived.notify_all();
            if (hold) arrived.wait(lock, [&] { return released; });
        };
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        arrived.notify_all();
    }
    // The exact (not preview) frame with `id`; fails the test after a minute.
    Frame waitFor(std::uint64_t id) {
        std::unique_lock lock(mutex);
        const bool ok = arrived.wait_for(lock, 60s, [&] {
            for (const Frame& f : frames)
                if (f.id == id && !f.preview) return true;
            return false;
        });
        EXPECT_TRUE(ok) << "frame " << id << " never came";
        for (const Frame& f : frames)
            if (f.id == id && !f.preview) return f;
        return {};
    }
};

// The picture the command-line renderer writes for a width x height
// picture of `window`.
Picture cliPicture(double seed, const ZoomWindow& window, int width, int height, bool thresholded) {
    Mt19937 rng;
    Picture p = engineRender(seed, width, height, window, rng);
    if (thresholded) thresholdPixels(p);
    return p;
}

}  // namespace

TEST(FrameRenderer, EveryFrameIsTheRenderersPictureByteForByte) {
    struct Case {
        double seed;
        ZoomWindow window;
        int width, height;
        bool thresholded;
        int threads;
    };
    const Case cases[] = {
        {62.9, FULL_WINDOW, 800, 800, false, 0},
        {31.9435, {{3, 3}, {6, 6}}, 800, 800, true, 0},
        {0.0001, widenedWindow({{1, 2}, {4, 5}}, 640, 360), 640, 360, false, 3},  // wide, bands not dividing
        {12.892, {{9, 9}, {0, 0}}, 33, 50, false, 1},
        {62.9, {{-40, -40}, {49, 49}}, 17, 1, true, 2},  // zoomed out past the full window; one row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "seed " << c.seed << " " << c.width << "x" << c.height);
        Inbox inbox;
        FrameRenderer renderer(inbox.deliver(), c.threads);
        const std::uint64_t id = renderer.request({{c.seed, c.window}, c.width, c.height, {c.thresholded, 1}, false});
        const Frame f = inbox.waitFor(id);
        EXPECT_TRUE(f.error.empty()) << f.error;
        EXPECT_FALSE(f.preview);
        const Picture want = cliPicture(c.seed, c.window, c.width, c.height, c.thresholded);
        EXPECT_EQ(f.picture.width, c.width);
        EXPECT_EQ(f.picture.height, c.height);
        EXPECT_TRUE(f.picture.rgb == want.rgb);
    }
}

TEST(FrameRenderer, SupersampledFramesAreWhatTheSupersampledSaveWrites) {
    Inbox inbox;
    FrameRenderer renderer(inbox.deliver());
    for (const bool thresholded : {false, true}) {
        const ZoomWindow window{{2.5, 1}, {3.5, 2}};
        const std::uint64_t id = renderer.request({{31.9435, window}, 200, 200, {thresholded, 2}, false});
        const Frame f = inbox.waitFor(id);
        Mt19937 rng;
        const BandSource bands = viewBands({31.9435, window}, 200, {thresholded, 2}, rng);
        std::vector<std::uint8_t> want(200 * 200 * 3);
        bands(0, 200, want.data());
        EXPECT_TRUE(f.picture.rgb == want) << (thresholded ? "thresholded" : "plain");
        // And not simply the exact frame.
        EXPECT_FALSE(f.picture.rgb == cliPicture(31.9435, window, 200, 200, thresholded).rgb);
    }
}

// The preview is the exact frame's even rows, each drawn twice; the exact
// frame follows with the odd rows filled in. Odd and even heights, plain
// and thresholded.
TEST(FrameRenderer, APreviewOfTheEvenRowsComesFirstThenTheExactFrame) {
    const ZoomWindow window{{0, 0}, {9, 9}};
    struct Case {
        int w, h;
        bool thresholded;
    };
    for (const Case c : {Case{301, 120, false}, Case{200, 77, true}, Case{64, 2, false}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Inbox inbox;
        FrameRenderer renderer(inbox.deliver());
        const std::uint64_t id = renderer.request({{62.9, window}, c.w, c.h, {c.thresholded, 1}, true});
        const Frame exact = inbox.waitFor(id);
        std::lock_guard lock(inbox.mutex);
        ASSERT_EQ(inbox.frames.size(), 2u);
        const Frame& preview = inbox.frames[0];
        EXPECT_TRUE(preview.preview);
        EXPECT_EQ(preview.id, id);
        ASSERT_EQ(preview.picture.width, c.w);
        ASSERT_EQ(preview.picture.height, c.h);
        ASSERT_EQ(preview.picture.rgb.size(), exact.picture.rgb.size());
        const std::size_t stride = static_cast<std::size_t>(c.w) * 3;
        for (int y = 0; y < c.h; ++y) {
            const auto row = [&](const Picture& p, int r) {
                return std::vector<std::uint8_t>(p.rgb.begin() + static_cast<std::ptrdiff_t>(stride * r),
                                                 p.rgb.begin() + static_cast<std::ptrdiff_t>(stride * (r + 1)));
            };
            ASSERT_EQ(row(preview.picture, y), row(exact.picture, y & ~1)) << "row " << y;
        }
        EXPECT_TRUE(exact.picture.rgb == cliPicture(62.9, window, c.w, c.h, c.thresholded).rgb);
    }
}

TEST(FrameRenderer, TheNewestRequestWinsAndEveryOtherIsDeliveredOrAbandoned) {
    Inbox inbox;
    FrameRenderer renderer(inbox.deliver());
    ZoomWindow window = FULL_WINDOW;
    std::uint64_t last = 0;
    const int requests = 60;
    for (int i = 0; i < requests; ++i) {
        window = wheelZoom(window, 800, 800, 300, 500, 120, false);
        last = renderer.request({{31.9435, window}, 800, 800, {false, 1}, false});
    }
    const Frame f = inbox.waitFor(last);
    EXPECT_TRUE(f.picture.rgb == cliPicture(31.9435, window, 800, 800, false).rgb);
    std::this_thread::sleep_for(200ms);  // nothing more may come
    std::lock_guard lock(inbox.mutex);
    EXPECT_EQ(inbox.frames.back().id, last);
    EXPECT_EQ(inbox.frames.size() + renderer.abandonedCount(), static_cast<std::size_t>(requests));
    EXPECT_GT(renderer.abandonedCount(), 0u);
    for (std::size_t i = 1; i < inbox.frames.size(); ++i) EXPECT_LT(inbox.frames[i - 1].id, inbox.frames[i].id);
}

TEST(FrameRenderer, AnAbandonedFrameIsNeverDelivered) {
    Inbox inbox;
    // The renderer stays in the small frame's delivery until the frame
    // after it has been abandoned, so that one cannot be finished first.
    inbox.holdFor = [](const Frame& f) { return f.request.width == 20; };
    FrameRenderer renderer(inbox.deliver());
    struct Release {
        Inbox& inbox;
        ~Release() { inbox.release(); }  // before the renderer joins its thread
    } release{inbox};
    // A frame of many bands, then at once a small one: the large one stops
    // at its next band and never arrives.
    const std::uint64_t big = renderer.request({{31.9435, FULL_WINDOW}, 2000, 2000, {false, 4}, false});
    const std::uint64_t small = renderer.request({{62.9, FULL_WINDOW}, 20, 20, {false, 1}, false});
    inbox.waitFor(small);
    const std::uint64_t after = renderer.request({{62.9, FULL_WINDOW}, 21, 20, {false, 1}, false});
    const std::uint64_t dropped = renderer.abandonedCount();
    renderer.abandon();
    EXPECT_EQ(renderer.abandonedCount(), dropped + 1) << "the waiting frame was not dropped";
    inbox.release();
    const std::uint64_t last = renderer.request({{62.9, FULL_WINDOW}, 22, 20, {false, 1}, false});
    inbox.waitFor(last);
    std::lock_guard lock(inbox.mutex);
    for (const Frame& f : inbox.frames) {
        EXPECT_NE(f.id, big);
        EXPECT_NE(f.id, after);
    }
}

TEST(FrameRenderer, ABadRequestIsDeliveredWithItsReason) {
    Inbox inbox;
    FrameRenderer renderer(inbox.deliver());
    const Frame zero = inbox.waitFor(renderer.request({{62.9, FULL_WINDOW}, 0, 10, {false, 1}, false}));
    EXPECT_NE(zero.error.find("below 1"), std::string::npos) << zero.error;
    EXPECT_TRUE(zero.picture.rgb.empty());
    const Frame nine = inbox.waitFor(renderer.request({{62.9, FULL_WINDOW}, 10, 10, {false, 9}, false}));
    EXPECT_NE(nine.error.find("supersample 9"), std::string::npos) << nine.error;
    // The renderer goes on working.
    const Frame good = inbox.waitFor(renderer.request({{62.9, FULL_WINDOW}, 10, 10, {false, 1}, false}));
    EXPECT_TRUE(good.error.empty());
    EXPECT_TRUE(good.picture.rgb == cliPicture(62.9, FULL_WINDOW, 10, 10, false).rgb);
}
