// The window's zoom movie (key M), driven through the real window on Qt's
// offscreen platform and decoded back. Apart from window_test.cpp so that
// only this program loads FFmpeg's libraries for decoding.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <string>

#include "engine.hpp"
#include "export_window.hpp"
#include "home.hpp"
#include "modal_script.hpp"
#include "poster_export.hpp"
#include "finish_long_work.hpp"
#include "movie.hpp"
#include "movie_action.hpp"
#include "mp4_check.hpp"
#include "number_text.hpp"
#include "render.hpp"
#include "state_file.hpp"
#include "test_support.hpp"
#include "window.hpp"

using namespace quorvane;
using image_util::ZoomWindow;
namespace fs = std::filesystem;

namespace {

class MovieWindowTest : public test_support::WindowInFolder {
protected:
    void SetUp() override {
        start("output_path,x\ncurrent_seed,1.0\noutput_resolution,10\nzoom_choice,0\n"
              "zoomX1,0\nzoomX2,0\nzoomY1,9\nzoomY2,9\n");
    }

    void click(QWidget* control) {
        test_support::finishing(*w, [&] { QTest::mouseClick(control, Qt::LeftButton); });
    }
    // Key M, and the movie it starts made.
    void movieKey() {
        test_support::finishing(*w, [&] { QTest::keyClick(w->root.get(), Qt::Key_M); });
    }
    double seed() const { return image_util::parseFiniteDouble(readState("current_seed"), "seed"); }
    std::string stderrOf(const std::function<void()>& f) {
        testing::internal::CaptureStderr();
        f();
        return testing::internal::GetCapturedStderr();
    }
    std::vector<std::string> outputFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator("output_images")) names.push_back(entry.path().filename());
        return names;
    }
};

// The picture of `seed` over `window` at `size`, thresholded.
image_util::Picture thresholdedPicture(double seed, const ZoomWindow& window, int size) {
    image_util::Mt19937 rng;
    image_util::Picture p = image_util::engineRender(seed, size, size, window, rng);
    image_util::thresholdPixels(p);
    return p;
}

// Answers the question before a file is replaced with `button`, checking
// that it names the file `name` and defaults to No.
test_support::ModalScript::Step answer(QMessageBox::StandardButton button, const std::string& name) {
    return [button, name](QDialog* shown) {
        auto* box = qobject_cast<QMessageBox*>(shown);
        ASSERT_NE(box, nullptr) << shown->windowTitle().toStdString();
        EXPECT_NE(box->text().toStdString().find(name), std::string::npos) << box->text().toStdString();
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        QTest::mouseClick(box->button(button), Qt::LeftButton);
    };
}

}  // namespace

TEST_F(MovieWindowTest, MMakesAMovieFromTheFullWindowToTheViewWithoutTheGrid) {
    // A small size from the drop-down, confirmed as a user does.
    w->sizeBox->setCurrentText("50");
    click(w->sizeButton);
    click(w->zoomButtons[4]);
    click(w->thresholdCheck);
    ASSERT_TRUE(w->gridCheck->isChecked());
    const ZoomWindow view = getZoom();
    ASSERT_EQ(view, (ZoomWindow{{3, 3}, {6, 6}}));

    const std::string err = stderrOf([&] { movieKey(); });
    EXPECT_EQ(err, "");
    const std::string name = viewFileStem({seed(), view}) + ".mp4";
    ASSERT_EQ(outputFiles(), std::vector<std::string>{name});
    const mp4_check::Decoded d = mp4_check::decodeMp4("output_images/" + name);
    EXPECT_EQ(d.frames, MOVIE_SECONDS * MOVIE_FPS);
    EXPECT_EQ(d.width, 50);
    EXPECT_EQ(d.height, 50);
    EXPECT_EQ(d.rate.num, MOVIE_FPS);
    EXPECT_EQ(d.rate.den, 1);
    // From the full window to the view, thresholded, and without the grid:
    // the last frame is far closer to the picture than to the picture with
    // grid lines.
    ASSERT_FALSE(d.lumas.empty());
    EXPECT_GE(mp4_check::lumaPsnr(d.lumas.front(), d.width, thresholdedPicture(seed(), image_util::FULL_WINDOW, 50)),
              30.0);
    const image_util::Picture last = thresholdedPicture(seed(), view, 50);
    image_util::Picture withGrid = last;
    for (int at : {50 / 3, 2 * 50 / 3})
        for (int i = 0; i < 50; ++i)
            for (int c = 0; c < 3; ++c) withGrid.rgb[(at * 50 + i) * 3 + c] = withGrid.rgb[(i * 50 + at) * 3 + c] = 255;
    const double db = mp4_check::lumaPsnr(d.lumas.back(), d.width, last);
    EXPECT_GE(db, 30.0);
    EXPECT_LT(mp4_check::lumaPsnr(d.lumas.back(), d.width, withGrid), db - 3);

    ASSERT_TRUE(w->infoOverlay->isVisible());
    EXPECT_EQ(w->infoOverlay->text().toStdString(), "Saved the movie " + messagePath("output_images/" + name) +
                                                        ", 10 s at 30 frames a second, 50 \u00d7 50");
    EXPECT_EQ(getZoom(), view);
    EXPECT_TRUE(w->gridCheck->isChecked());

    // Again on the same view: asked first; Yes replaces the earlier movie,
    // and says so.
    {
        test_support::ModalScript script({answer(QMessageBox::Yes, name)});
        movieKey();
    }
    EXPECT_EQ(outputFiles(), std::vector<std::string>{name});
    EXPECT_NE(w->infoOverlay->text().toStdString().find("replacing the earlier movie"), std::string::npos);
}

// M on two views of one seed makes two files: a movie never replaces
// another view's. On a view whose movie is there, No keeps that file as it
// was and makes nothing.
TEST_F(MovieWindowTest, MOnTwoViewsOfOneSeedKeepsBothMoviesAndAsksBeforeReplacing) {
    writeState("output_resolution", "16");
    click(w->zoomButtons[4]);
    const ZoomWindow first = getZoom();
    {
        test_support::ModalScript noQuestion({});  // a dialog here fails the test
        movieKey();
        click(w->zoomButtons[0]);
        movieKey();
    }
    const ZoomWindow second = getZoom();
    ASSERT_NE(first, second);
    const std::string firstName = viewFileStem({seed(), first}) + ".mp4",
                      secondName = viewFileStem({seed(), second}) + ".mp4";
    ASSERT_NE(firstName, secondName);
    std::vector<std::string> both{firstName, secondName};
    std::sort(both.begin(), both.end());
    std::vector<std::string> files = outputFiles();
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files, both);
    // Each holds its own view: the last frames differ.
    const mp4_check::Decoded a = mp4_check::decodeMp4("output_images/" + firstName),
                             b = mp4_check::decodeMp4("output_images/" + secondName);
    ASSERT_FALSE(a.lumas.empty());
    ASSERT_FALSE(b.lumas.empty());
    EXPECT_NE(a.lumas.back(), b.lumas.back());

    // M again on the second view: asked; No keeps the file byte for byte.
    const std::string before = test_support::readFile("output_images/" + secondName);
    {
        test_support::ModalScript script({answer(QMessageBox::No, secondName)});
        movieKey();
    }
    EXPECT_EQ(test_support::readFile("output_images/" + secondName), before);
    files = outputFiles();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, both);
    EXPECT_NE(w->infoOverlay->text().toStdString().find("No movie made"), std::string::npos)
        << w->infoOverlay->text().toStdString();
}

TEST_F(MovieWindowTest, EscMidMovieLeavesNoFile) {
    click(w->zoomButtons[4]);  // a movie from the full window needs a view to zoom into
    // A size that takes many seconds, set in the state file.
    writeState("output_resolution", "1600");
    bool barShown = false;
    QTimer::singleShot(800, [&] {
        barShown = w->progressBar->isVisible();
        QTest::keyClick(w->root.get(), Qt::Key_Escape);
    });
    const std::string err = stderrOf([&] { movieKey(); });
    EXPECT_EQ(err, "");
    EXPECT_TRUE(barShown) << "no progress shown while the movie was made";
    EXPECT_EQ(outputFiles(), std::vector<std::string>{}) << "the cancelled movie left a file";
    EXPECT_FALSE(w->errorOverlay->isVisible());
    ASSERT_TRUE(w->infoOverlay->isVisible());
    EXPECT_EQ(w->infoOverlay->text().toStdString(), "Movie cancelled");
}

TEST_F(MovieWindowTest, AMissingOutputFolderIsReportedWithTheSystemsReason) {
    click(w->zoomButtons[4]);
    writeState("output_path", "gone");
    const std::string err = stderrOf([&] { movieKey(); });
    EXPECT_NE(err.find(messagePath("gone/" + viewFileStem({seed(), getZoom()}) + ".mp4")), std::string::npos) << err;
    EXPECT_NE(err.find("No such file or directory"), std::string::npos) << err;
    EXPECT_TRUE(w->errorOverlay->isVisible());
    EXPECT_FALSE(fs::exists("gone"));
}

TEST_F(MovieWindowTest, MOnTheFullWindowIsRefusedRatherThanAStillMovie) {
    ASSERT_EQ(getZoom(), image_util::FULL_WINDOW);
    const std::string err = stderrOf([&] { QTest::keyClick(w->root.get(), Qt::Key_M); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(outputFiles(), std::vector<std::string>{});
    ASSERT_TRUE(w->infoOverlay->isVisible());
    EXPECT_NE(w->infoOverlay->text().toStdString().find("No movie"), std::string::npos)
        << w->infoOverlay->text().toStdString();
    // Zoomed in, M makes its movie as always.
    writeState("output_resolution", "16");
    click(w->zoomButtons[0]);
    movieKey();
    EXPECT_EQ(outputFiles(), std::vector<std::string>{viewFileStem({seed(), getZoom()}) + ".mp4"});
}

TEST_F(MovieWindowTest, AnOutputSizeBeyondTheLargestMovieIsRefusedBeforeAnythingIsMade) {
    click(w->zoomButtons[4]);
    writeState("output_resolution", std::to_string(movie::MAX_MOVIE_SIDE + 1));
    const std::string err = stderrOf([&] { movieKey(); });
    const std::string path = messagePath("output_images/" + viewFileStem({seed(), getZoom()}) + ".mp4");
    EXPECT_NE(err.find("Quorvane: Movie failed: " + path + ": cannot make a movie of size 16255 (from 1 to 16254"),
              std::string::npos)
        << err;
    EXPECT_TRUE(w->errorOverlay->isVisible());
    EXPECT_EQ(outputFiles(), std::vector<std::string>{});
}
