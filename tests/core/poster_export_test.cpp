// Posters and clips without the dialogs: names, presets, sizes, and files
// that are never replaced unasked.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include "hang_guard.hpp"
#include "movie_path.hpp"
#include "picture_shape.hpp"
#include "png_writer.hpp"
#include "poster_export.hpp"
#include "render.hpp"
#include "test_support.hpp"
#include "view_texts.hpp"

using namespace quorvane;
using image_util::FULL_WINDOW;
using image_util::PictureSize;
namespace fs = std::filesystem;

namespace {

// The names in one folder, without descending into subfolders. A directory iterator gives entries
// in no set order, so they are sorted to let the tests compare against a fixed list. Comparing the
// whole list also catches a temporary file left beside the expected ones.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(PosterNames, Fnv1a64AndTheViewsFileStem) {
    // The published FNV-1a 64 test vectors.
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
    // Worked out apart from the program (Python over the view text's bytes).
    EXPECT_EQ(viewFileStem({62.9, FULL_WINDOW}), "62.9@fdcdd643");
    // The same seed as above, so both stems begin with 62.9 and only the part after the @ tells
    // the windows apart. The window below ending at 6.000000000000001 differs from this one by the
    // last bit of a double, so a stem made from rounded coordinates would make the two collide.
    EXPECT_EQ(viewFileStem({62.9, {{3, 3}, {6, 6}}}), "62.9@887cc76a");
    // Another window, another name; the same view, the same name.
    EXPECT_NE(viewFileStem({62.9, {{3, 3}, {6, 6}}}), viewFileStem({62.9, {{3, 3}, {6, 6.000000000000001}}}));
    EXPECT_EQ(viewFileStem({0.0001, {{0, 0}, {1, 1}}}), viewFileStem({0.0001, {{0, 0}, {1, 1}}}));
}

TEST(PosterPresets, SizesAreTheirShapes) {
    // Looks a preset up by its exact name and returns a copy. A missing name records a failure and
    // yields a preset of zeros, so the test runs on; the zeros would satisfy the ratio check below
    // (0 = 0), which is why the failure has to be recorded here.
    const auto find = [](const std::string& name) {
        for (const SizePreset& p : POSTER_PRESETS)
            if (name == p.name) return p;
        ADD_FAILURE() << "no preset " << name;
        return SizePreset{"", 0, 0, 0};
    };
    for (int side : {1080, 2560, 4096, 8192, 16384}) {
        const SizePreset p = find("Square " + std::to_string(side));
        EXPECT_EQ(p.width, side);
        EXPECT_EQ(p.height, side);
    }
    const auto ratio = [&](const std::string& name, int across, int down) {
        const SizePreset p = find(name);
        // Cross-multiplied so that the ratio must hold exactly, with no division to round. For
        // 3:2, a picture of 3000 by 2000 would give 6000 on both sides.
        EXPECT_EQ(static_cast<long long>(p.width) * down, static_cast<long long>(p.height) * across) << name;
    };
    ratio("3:2 landscape", 3, 2);
    ratio("2:3 portrait", 2, 3);
    ratio("4:5 portrait", 4, 5);
    // A-series paper at 300 dpi, from its millimetres.
    const struct {
        const char* paper;
        int shortMm, longMm;
    } papers[] = {{"A4", 210, 297}, {"A3", 297, 420}, {"A2", 420, 594}};
    for (const auto& paper : papers) {
        // Millimetres to inches to pixels, rounded to the nearest. A4 is 210 / 25.4 * 300 =
        // 2480.3, so 2480 across, and 297 / 25.4 * 300 = 3507.9, so 3508 down.
        const int s = static_cast<int>(std::lround(paper.shortMm / 25.4 * 300));
        const int l = static_cast<int>(std::lround(paper.longMm / 25.4 * 300));
        const SizePreset portrait = find(std::string(paper.paper) + " portrait, 300 dpi");
        const SizePreset landscape = find(std::string(paper.paper) + " landscape, 300 dpi");
        EXPECT_EQ((PictureSize{portrait.width, portrait.height}), (PictureSize{s, l})) << paper.paper;
        EXPECT_EQ((PictureSize{landscape.width, landscape.height}), (PictureSize{l, s})) << paper.paper;
        EXPECT_EQ(portrait.dpi, 300);
        EXPECT_EQ(landscape.dpi, 300);
    }
    // The name holds a real multiplication sign, not the letter x, and must match byte for byte.
    EXPECT_EQ((PictureSize{find("16:9 3840 \u00d7 2160").width, find("16:9 3840 \u00d7 2160").height}),
              (PictureSize{3840, 2160}));
    EXPECT_EQ((PictureSize{find("9:16 1080 \u00d7 1920").width, find("9:16 1080 \u00d7 1920").height}),
              (PictureSize{1080, 1920}));
    // A preset added later is covered here too: its size and dpi must be ones checkPoster accepts.
    for (const SizePreset& p : POSTER_PRESETS) {
        EXPECT_NO_THROW(checkPoster({{1, FULL_WINDOW}, p.width, p.height, p.dpi, {false, 1}, "x.png"})) << p.name;
    }
}

TEST(PosterRequests, OutOfRangeValuesAreRefusedByName) {
    // The valid request that each case below starts from. Resetting to it and changing one field
    // means that a refusal can come only from that field.
    const PosterRequest good{{1, FULL_WINDOW}, 100, 50, 300, {false, 2}, "x.png"};
    EXPECT_NO_THROW(checkPoster(good));
    // Takes the request by value and looks for words in the message, so a refusal for another
    // reason fails the test as well.
    const auto refused = [&](PosterRequest r, const std::string& words) {
        try {
            checkPoster(r);
            ADD_FAILURE() << "accepted: " << words;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(words), std::string::npos) << e.what();
        }
    };
    PosterRequest r = good;
    r.width = MAX_EXPORT_SIDE + 1;
    refused(r, "width 16385 is outside 1 to 16384");
    r = good;
    r.height = 0;
    refused(r, "height 0 is outside");
    r = good;
    r.style.supersample = 9;
    refused(r, "supersample 9");
    r = good;
    r.dpi = -1;
    refused(r, "dpi -1");
    r = good;
    r.path = "";
    refused(r, "file name is empty");
}

TEST(Clips, SizesFramesAndRefusals) {
    const struct {
        int shape, side;
        PictureSize size;
    } sizes[] = {{0, 1080, {1080, 1080}}, {1, 1080, {1920, 1080}}, {2, 1080, {1080, 1920}},
                 {3, 1080, {1080, 1350}}, {1, 721, {1282, 721}} /* 1281.8 */, {2, 9, {9, 16}}};
    // The side given is the shorter one, and the shape sets the other: 1080 at 16:9 gives 1080 *
    // 16 / 9 = 1920 across, and at 4:5 gives 1080 * 5 / 4 = 1350 down.
    for (const auto& c : sizes) EXPECT_EQ(clipSize(CLIP_SHAPES[c.shape], c.side), c.size) << CLIP_SHAPES[c.shape].name;
    // The limit holds for the longer side worked out from the shape, not just for the side asked
    // for: 9217 is itself well under 16384, but 9217 * 16 / 9 = 16385.8 is not.
    EXPECT_THROW(clipSize(CLIP_SHAPES[1], 9217), std::runtime_error);  // 16386 across
    EXPECT_NO_THROW(clipSize(CLIP_SHAPES[1], 9216));                   // 16384 across

    // No start window is set, so the spec below also shows that a clip starts from the full window
    // by default.
    ClipRequest r;
    r.view = {62.9, {{3, 3}, {6, 6}}};
    r.shape = CLIP_SHAPES[2];
    r.side = 360;
    r.seconds = 4;
    r.fps = 25;
    r.style = {true, 3};
    r.path = "clip.mp4";
    const movie::MovieSpec spec = clipSpec(r);
    // 4 seconds at 25 frames a second make 100 frames, and a side of 360 at 9:16 makes 640 rows.
    // The fields are then checked one by one, so that the test does not rest on zoomMovie alone.
    EXPECT_EQ(spec, movie::zoomMovie({r.view, 360, {true, 3}, 640}, FULL_WINDOW, 100, 25));
    EXPECT_EQ(spec.view.seed, 62.9);
    EXPECT_EQ(spec.view.style, r.style);
    EXPECT_EQ(spec.frames, 100);
    EXPECT_EQ(spec.fps, 25);
    EXPECT_EQ(spec.width(), 360);
    EXPECT_EQ(spec.rows(), 640);
    EXPECT_EQ(spec.start, FULL_WINDOW);
    EXPECT_EQ(spec.view.window, r.view.window);
    ClipRequest still = r;
    // A zoom that starts on the window it ends on has no movement, and is refused.
    still.start = r.view.window;
    EXPECT_THROW(clipSpec(still), std::runtime_error);
    for (int fps : {0, 23, 29, 120}) {
        ClipRequest bad = r;
        bad.fps = fps;
        EXPECT_THROW(clipSpec(bad), std::runtime_error) << fps;
    }
    // The values just outside both ends of the allowed range.
    for (int seconds : {0, MAX_CLIP_SECONDS + 1}) {
        ClipRequest bad = r;
        bad.seconds = seconds;
        EXPECT_THROW(clipSpec(bad), std::runtime_error) << seconds;
    }
}

TEST(PosterFiles, AFileThereIsReplacedOnlyWhenAsked) {
    test_support::TempDir dir;
    const std::string path = dir / "p.png";
    test_support::writeFile(path, "mine");
    // Replace is left at its default, which must mean no. The dpi of 0 is accepted, unlike the -1
    // refused above.
    PosterRequest r{{62.9, {{3, 3}, {6, 6}}}, 12, 8, 0, {false, 1}, path};
    try {
        writePoster(r);
        ADD_FAILURE() << "replaced unasked";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path + ": already exists"), std::string::npos) << e.what();
    }
    EXPECT_EQ(test_support::readFile(path), "mine");
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"p.png"});
    r.replace = true;
    writePoster(r);
    // The view is read back from the PNG itself, which proves that the old text was replaced by a
    // picture carrying its seed, window, width 12, style and height 8.
    EXPECT_EQ(image_util::readView(path), (image_util::View{62.9, {{3, 3}, {6, 6}}, 12, false, 1, 8}));
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"p.png"});
}

// A poster or a clip that may replace its file, where a named pipe stands:
// refused at once, the pipe never opened for writing (the work would wait
// for a reader that never comes, and could not be cancelled).
TEST(PosterFiles, ANamedPipeAtTheNameIsRefusedNotWaitedOn) {
    test_support::TempDir dir;
    const std::string pipe = dir / "p.png", clipPipe = dir / "c.mp4";
    ASSERT_TRUE(test_support::makeFifo(pipe));
    ASSERT_TRUE(test_support::makeFifo(clipPipe));
    PosterRequest poster{{62.9, {{3, 3}, {6, 6}}}, 12, 8, 0, {false, 1}, pipe};
    // With replacing allowed, an "already exists" refusal is ruled out, and the message must be
    // about the kind of file.
    poster.replace = true;
    ClipRequest clip;
    clip.view = {62.9, {{3, 3}, {6, 6}}};
    clip.side = 16;
    clip.seconds = 1;
    clip.fps = 24;
    clip.path = clipPipe;
    clip.replace = true;
    const std::pair<std::string, std::function<void()>> cases[] = {
        {pipe, [&] { writePoster(poster); }},
        {clipPipe, [&] { writeClip(clip); }},
    };
    for (const auto& [path, write] : cases) {
        SCOPED_TRACE(path);
        // Set up before the write, since a write that blocks on the pipe would never reach the
        // checks after it.
        test_support::HangGuard guard(path, 20);
        try {
            write();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), path + ": is not a regular file (a named pipe); not written");
        }
        EXPECT_FALSE(guard.stop()) << "the write waited on the named pipe";
        // Still a pipe: replacing it with a finished picture or clip would be wrong too.
        EXPECT_TRUE(fs::is_fifo(path));
    }
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"c.mp4", "p.png"}));
}

TEST(PosterFiles, AFileMadeWhileThePosterRendersIsKept) {
    test_support::TempDir dir;
    const std::string path = dir / "race.png";
    try {
        // The callback writes to the path it is handed, not to the final name. The other file
        // appears after that, so a check made only before the work would miss it; the name has to
        // be checked again when the result is put in place.
        writeNew(path, false, [&](const std::string& where) {
            test_support::writeFile(where, "poster");
            test_support::writeFile(path, "someone else's");  // appears meanwhile
        });
        ADD_FAILURE() << "replaced a file made meanwhile";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("already exists"), std::string::npos) << e.what();
    }
    EXPECT_EQ(test_support::readFile(path), "someone else's");
    // The finished but unwanted poster is removed too, not left under its temporary name.
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"race.png"});
    // Nothing there: the file appears whole.
    const std::string fresh = dir / "fresh.png";
    writeNew(fresh, false, [&](const std::string& where) { test_support::writeFile(where, "poster"); });
    EXPECT_EQ(test_support::readFile(fresh), "poster");
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"fresh.png", "race.png"}));
}

TEST(PosterFiles, CancelledOrFailedPostersLeaveNothing) {
    test_support::TempDir dir;
    const std::string path = dir / "c.png";
    PosterRequest r{{62.9, FULL_WINDOW}, 200, 300, 300, {false, 1}, path};
    int calls = 0;
    // The progress callback returns true on its first call and false on its second, so the cancel
    // comes once work is under way. The test needs a poster large enough to report progress at
    // least twice.
    EXPECT_THROW(writePoster(r, [&](long long, long long) { return ++calls < 2; }), image_util::Cancelled);
    EXPECT_TRUE(filesIn(dir.path()).empty());
    r.path = dir / "missing/c.png";
    try {
        writePoster(r);
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const std::runtime_error& e) {
        // The message must name the path the user asked for, and not the temporary name with
        // ".new-" in it, which would mean nothing to them.
        EXPECT_NE(std::string(e.what()).find(r.path), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find(".new-"), std::string::npos) << e.what();
    }
}
