#include "skin/skin_label.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <fstream>
#include <sstream>

#include "skin/skin_dialog.h"
#include "skin/skin_ids.h"
#include "tests/skin/skin_test_app.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace cv {
namespace {

class SkinLabelTest : public ::testing::Test {};

TEST_F(SkinLabelTest, TransparentLabelShowsTheWindowBehindItsText) {
    CSkinDialog dialog(102);
    ASSERT_EQ(0, dialog.SetBitmap(skin_id::kMainBackground));
    dialog.resize(550, 330);
    auto* clear = new CSkinLabel("Firewall is Activated!", &dialog);
    clear->setGeometry(180, 200, 300, 40);
    clear->SetTransparent(true);
    clear->SetTextColor(kSkinTextColour);
    auto* solid = new CSkinLabel("Firewall is Activated!", &dialog);
    // Exactly 100 rows above the clear label and of the same size, so the loop below can read both
    // with y and y - 100.
    solid->setGeometry(180, 100, 300, 40);

    // The dialog has the bitmap's size, so a point has the same coordinates in both pictures.
    // Converting to RGB32 makes their raw pixel values comparable.
    const QImage background = dialog.Background().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage shown = test::Grab(dialog);
    // Below the one line of text: the bitmap, and the label's black otherwise.
    EXPECT_EQ(background.pixel(470, 235), shown.pixel(470, 235));
    EXPECT_EQ(QColor(0, 0, 0), shown.pixelColor(470, 135));
    int yellow = 0, white = 0;
    for (int y = 200; y < 220; ++y)
        for (int x = 180; x < 480; ++x) {
            yellow += test::NearColour(shown.pixelColor(x, y), kSkinTextColour);
            white += test::NearColour(shown.pixelColor(x, y - 100), Qt::white);
        }
    EXPECT_GT(yellow, 30);
    EXPECT_GT(white, 30);
    EXPECT_EQ("Firewall is Activated!", clear->text());  // readable, not only painted
}

TEST_F(SkinLabelTest, TransparentLabelKeepsItsFirstCapture) {
    QWidget window;
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(0, 0, 200));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.resize(200, 60);
    auto* label = new CSkinLabel("x", &window);
    label->setGeometry(10, 10, 150, 40);
    label->SetTransparent(true);
    // The first paint captures the blue window. (140, 30) is far from the one letter, so it shows
    // background only.
    EXPECT_EQ(QColor(0, 0, 200), test::Grab(*label).pixelColor(140, 30));
    palette.setColor(QPalette::Window, QColor(0, 200, 0));
    window.setPalette(palette);
    // Setting a text repaints the label but must not capture again, so the blue stays although the
    // window is now green.
    label->SetText("y");
    EXPECT_EQ(QColor(0, 0, 200), test::Grab(*label).pixelColor(140, 30));
}

TEST_F(SkinLabelTest, TextWrapsInsideTheLabel) {
    QWidget window;
    auto* label = new CSkinLabel(&window);
    label->setGeometry(0, 0, 120, 60);
    label->SetText("Enable and disable programs on your computer.");
    const QImage shown = test::Grab(*label);
    bool secondLine = false;
    // Row 22 lies below the first line of 13 pixel text, so a white pixel there comes from a
    // wrapped second line.
    for (int x = 0; x < 120; ++x)
        secondLine |= test::NearColour(shown.pixelColor(x, 22), Qt::white);
    EXPECT_TRUE(secondLine);
}

TEST_F(SkinLabelTest, SkinFontIsTahomaThirteenPixelsWeight900) {
    const QFont font = SkinFont();
    EXPECT_EQ(13, font.pixelSize());
    EXPECT_EQ(QFont::Black, font.weight());
    CSkinLabel label;
    EXPECT_EQ(font, label.SkinLabelFont());
    // Size and weight are checked above in any case; the family checks need the Tahoma file.
    if (!QFile::exists("/usr/share/wine/fonts/tahomabd.ttf"))
        GTEST_SKIP() << "fonts-wine is not installed: the stand-in family is used";
    EXPECT_EQ("Tahoma", font.family());
    // font.family() is only the name asked for. QFontInfo tells which font was really matched.
    const QFontInfo shown(font);
    EXPECT_EQ("Tahoma", shown.family());
    EXPECT_TRUE(shown.bold());
}

// Without the Tahoma files the skin's screens are drawn all the same, with
// the stand-in family, and nothing is said about fonts.
TEST(SkinFontFallbackTest, MissingTahomaFallsBackSilently) {
    test::TempDir dir;
    const std::string errors = dir.File("stderr");
    test::ChildProcess demo =
        test::ChildProcess::Spawn({"/bin/sh", "-c", "exec \"$0\" \"$1\" 2>\"$2\"",
                                   CV_TEST_BIN_DIR "/../skin/cv_skin_demo", dir.path(), errors},
                                  {"CV_SKIN_FONT_DIR=/nonexistent", "QT_QPA_PLATFORM=offscreen"});
    ASSERT_EQ(0, demo.Wait());
    EXPECT_FALSE(QImage(QString::fromStdString(dir.File("skin.png"))).isNull());
    std::ifstream in(errors);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(-1, QString::fromStdString(text.str()).indexOf("font", 0, Qt::CaseInsensitive))
        << text.str();
}

}  // namespace
}  // namespace cv
