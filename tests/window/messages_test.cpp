// What the window tells, driven through the real window on Qt's offscreen
// platform: messages that name the whole folder of what was made and open
// it when clicked, errors that go after a few seconds or at the next
// action, and the size button's mark while the size list's choice waits.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "export_window.hpp"
#include "messages.hpp"
#include "poster_export.hpp"
#include "window.hpp"

using namespace quorvane;
namespace fs = std::filesystem;

// What QDesktopServices::openUrl was asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

namespace {

// HOME set to `home` while it lives.
class HomeSetTo {
public:
    explicit HomeSetTo(const std::string& home) {
        if (const char* was = std::getenv("HOME")) previous_ = was;
        ::setenv("HOME", home.c_str(), 1);
    }
    ~HomeSetTo() {
        if (previous_)
            ::setenv("HOME", previous_->c_str(), 1);
        else
            ::unsetenv("HOME");
    }

private:
    std::optional<std::string> previous_;
};

class MessagesTest : public test_support::ExportWindowTest {
protected:
    UrlRecorder opened;

    void SetUp() override {
        ExportWindowTest::SetUp();
        QDesktopServices::setUrlHandler("file", &opened, "open");
    }
    void TearDown() override { QDesktopServices::unsetUrlHandler("file"); }

    // The size list's choice, as a choice in its list makes it.
    void chooseSize(const QString& size) {
        w->sizeBox->setCurrentText(size);
        ASSERT_EQ(w->sizeBox->currentText(), size);
    }
    // A click on the information strip, and the folder it asked to open
    // (empty when none).
    QString clickMessage() {
        opened.urls.clear();
        QTest::mouseClick(w->infoOverlay, Qt::LeftButton);
        EXPECT_LE(opened.urls.size(), 1u);
        return opened.urls.empty() ? QString() : opened.urls.front().toLocalFile();
    }
};

}  // namespace

// Every message of a file made names it with its whole folder, the home
// as "~", and a click on it opens that folder; a message of nothing made
// opens nothing.
TEST_F(MessagesTest, MadeFilesAreNamedWithTheirWholeFolderAndAClickOpensIt) {
    const std::string here = fs::current_path().string();
    const HomeSetTo home(here);
    chooseSize("10");
    click(w->sizeButton);
    const QString outputs = QString::fromStdString(here + "/output_images");
    const std::string stem = viewFileStem({0.0001, image_util::ZoomWindow{{3, 3}, {6, 6}}});
    const struct {
        const char* what;
        std::function<void()> make;
        std::string told;
    } cases[] = {
        {"Save Image", [&] { test_support::finishing(*w, [&] { click(w->saveButton); }); },
         "Saved ~/output_images/0.0001.png, 10 \u00d7 10"},
        {"Shift+S", [&] { key(Qt::Key_S, Qt::ShiftModifier); },
         "Saved ~/output_images/0.0001-x4.png, 10 \u00d7 10, supersampled \u00d74"},
        {"M", [&] {
             key(Qt::Key_5);
             key(Qt::Key_M);
         },
         "Saved the movie ~/output_images/" + stem + ".mp4, 10 s at 30 frames a second, 10 \u00d7 10"},
        {"Ctrl+Shift+E", [&] {
             key(Qt::Key_K);
             key(Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
         },
         "Saved the contact sheet of 1 kept views as ~/output_images/kept-contact-sheet.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        EXPECT_EQ(info(), c.told);
        EXPECT_EQ(w->infoOverlay->toolTip(), "Click to open the folder " + outputs);
        EXPECT_EQ(clickMessage(), outputs);
    }

    // A message that names no file made: a click opens nothing.
    key(Qt::Key_C, Qt::ControlModifier);
    ASSERT_NE(info().find("Copied"), std::string::npos) << info();
    EXPECT_EQ(clickMessage(), QString());

    // A folder outside the home is named whole.
    test_support::TempDir elsewhere;
    const QString folder = QString::fromStdString(fs::canonical(elsewhere.path()).string());
    w->chooseFolder = [folder] { return folder; };
    click(w->folderButton);
    test_support::finishing(*w, [&] { click(w->saveButton); });
    EXPECT_EQ(info(), "Saved " + folder.toStdString() + "/0.0001.png, 10 \u00d7 10");
    EXPECT_EQ(clickMessage(), folder);
}

// An error goes after a few seconds, or at once when the next action
// starts; so does the error strip of a failed save.
TEST_F(MessagesTest, ErrorsGoAfterAFewSecondsOrAtTheNextAction) {
    w->chooseFolder = [] { return QString("gone"); };
    click(w->folderButton);
    const auto fail = [&] {
        stderrOf([&] { test_support::finishing(*w, [&] { click(w->saveButton); }); });
        ASSERT_TRUE(w->errorOverlay->isVisible());
        ASSERT_NE(w->errorOverlay->text().toStdString().find("Save Image failed"), std::string::npos);
    };
    fail();
    QTest::qWait(1000);
    EXPECT_TRUE(w->errorOverlay->isVisible()) << "the error went before it could be read";
    // A guard, not a measure: the error goes within a few seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w->errorOverlay->isVisible(); }, ERROR_SHOW_MS + 5000))
        << "the error stayed";
    fail();
    key(Qt::Key_G);
    EXPECT_FALSE(w->errorOverlay->isVisible());
}

// While the size list's choice differs from the output size, the size
// button carries a mark and its tooltip says so; the list alone still
// changes nothing, the button still sets it.
TEST_F(MessagesTest, TheSizeButtonMarksAChoiceThatWaits) {
    const QString plain = w->sizeButton->toolTip();
    const auto expectMark = [&](const char* size) {
        if (size) {
            EXPECT_EQ(w->sizeButton->text(), "Set Output Resolution \u2022");
            EXPECT_EQ(w->sizeButton->toolTip(),
                      QString("The size list's choice, %1 \u00d7 %1, is not yet the output size: click to set it")
                          .arg(size));
        } else {
            EXPECT_EQ(w->sizeButton->text(), "Set Output Resolution");
            EXPECT_EQ(w->sizeButton->toolTip(), plain);
        }
        // The mark fits: the button stays inside the window.
        EXPECT_LE(w->sizeButton->geometry().right(), w->root->width() - 1);
        EXPECT_EQ(w->sizeButton->width(), w->sizeButton->sizeHint().width());
    };
    expectMark(nullptr);
    EXPECT_EQ(readState("output_resolution"), "1080");
    const struct {
        const char* choose;  // the list's choice
        bool confirm;        // then Set Output Resolution
        const char* stored;  // the output size afterwards
        const char* waiting;  // the mark's size, or none
    } steps[] = {
        {"50", false, "1080", "50"},     {"2560", false, "1080", "2560"}, {"1080", false, "1080", nullptr},
        {"400", false, "1080", "400"},   {"400", true, "400", nullptr},   {"1080", false, "400", "1080"},
        {"400", false, "400", nullptr},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.choose) + (s.confirm ? " confirmed" : ""));
        chooseSize(s.choose);
        if (s.confirm) click(w->sizeButton);
        EXPECT_EQ(readState("output_resolution"), s.stored);
        expectMark(s.waiting);
    }
}

#include "messages_test.moc"
