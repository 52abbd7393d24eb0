#include "skin/skin_dialog.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QSignalSpy>

#include "skin/skin_ids.h"
#include "tests/skin/skin_test_app.h"

namespace cv {
namespace {

// The using-declaration gives SetBitmapImage public access, so tests can pass images of their own
// instead of resource ids.
class TestDialog : public CSkinDialog {
  public:
    TestDialog() : CSkinDialog(184) {}
    using CSkinDialog::SetBitmapImage;
};

class SkinDialogTest : public ::testing::Test {};

TEST_F(SkinDialogTest, TemplateIdIsTheObjectNameAndTheWindowHasNoCaption) {
    TestDialog dialog;
    EXPECT_EQ("184", dialog.objectName());
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
}

TEST_F(SkinDialogTest, SetBitmapResults) {
    TestDialog dialog;
    EXPECT_EQ(CSkinDialog::kBitmapSizeUnknown, dialog.SetBitmap(99999));
    EXPECT_TRUE(dialog.Background().isNull());

    EXPECT_EQ(CSkinDialog::kBitmapOk, dialog.SetBitmap(skin_id::kMainBackground));
    EXPECT_EQ(550, dialog.BitmapWidth());
    EXPECT_EQ(330, dialog.BitmapHeight());
    EXPECT_TRUE(dialog.mask().isEmpty());  // no colour key: the region is left alone

    // Each pixel has the key colour, so nothing is left to form a region. The call fails, and the
    // main background set earlier is gone as well.
    QImage plain(40, 20, QImage::Format_RGB32);
    plain.fill(QColor(1, 2, 3));
    EXPECT_EQ(CSkinDialog::kRegionFailed, dialog.SetBitmapImage(plain, Rgb(1, 2, 3)));
    EXPECT_TRUE(dialog.Background().isNull());  // dropped with the region
}

TEST_F(SkinDialogTest, ColourKeyCutsItsPixelsAndTheColumnsPastAMultipleOfFour) {
    // 101 is one past a multiple of four: the region ends after column 99, and column 100 is cut
    // even though its pixels do not have the key colour.
    QImage image(101, 10, QImage::Format_RGB32);
    image.fill(QColor(50, 60, 70));
    image.setPixelColor(5, 5, QColor(255, 0, 255));
    TestDialog dialog;
    dialog.resize(101, 10);
    ASSERT_EQ(CSkinDialog::kBitmapOk, dialog.SetBitmapImage(image, Rgb(255, 0, 255)));
    const QRegion region = dialog.mask();
    EXPECT_EQ(QRect(0, 0, 100, 10), region.boundingRect());
    EXPECT_FALSE(region.contains(QPoint(5, 5)));
    EXPECT_TRUE(region.contains(QPoint(6, 5)));
    EXPECT_TRUE(region.contains(QPoint(99, 9)));
    EXPECT_FALSE(region.contains(QPoint(100, 0)));
}

TEST_F(SkinDialogTest, RoundedRegionCutsTheCornersAndFollowsTheSize) {
    TestDialog dialog;
    dialog.resize(200, 100);
    dialog.show();  // a hidden window gets its resize events only when shown
    dialog.SetRoundedRegion(25, 25);
    struct Case {
        QPoint at;
        bool inside;
    } cases[] = {
        {{0, 0}, false}, {{2, 2}, false}, {{199, 0}, false}, {{0, 99}, false},  {{197, 97}, false},
        {{13, 0}, true}, {{0, 13}, true}, {{100, 50}, true}, {{186, 99}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.inside, dialog.mask().contains(c.at)) << c.at.x() << "," << c.at.y();
    dialog.resize(300, 120);
    EXPECT_TRUE(dialog.mask().contains(QPoint(280, 60)));
    EXPECT_FALSE(dialog.mask().contains(QPoint(299, 119)));
}

TEST_F(SkinDialogTest, BackgroundIsTheBitmapTiledOverTheWindow) {
    QImage tile(10, 10, QImage::Format_RGB32);
    tile.fill(QColor(0, 0, 200));
    // One green pixel marks each tile's origin. (20, 10) is an origin again, while (25, 15) is
    // pixel (5, 5) of a tile and so blue.
    tile.setPixelColor(0, 0, QColor(0, 200, 0));
    TestDialog dialog;
    dialog.resize(30, 20);
    ASSERT_EQ(0, dialog.SetBitmapImage(tile, kNoColourKey));
    const QImage shown = test::Grab(dialog);
    EXPECT_EQ(QColor(0, 200, 0), shown.pixelColor(0, 0));
    EXPECT_EQ(QColor(0, 200, 0), shown.pixelColor(20, 10));  // tiled at steps of 10
    EXPECT_EQ(QColor(0, 0, 200), shown.pixelColor(25, 15));
}

// held is the button state after the event, as Qt defines it: the left button for a press, none
// for its release.
void SendMouse(QWidget& widget, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(at), QPointF(widget.mapToGlobal(at)), Qt::LeftButton, held,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

TEST_F(SkinDialogTest, CloseHotSpotNeedsPressAndReleaseInside) {
    TestDialog dialog;
    dialog.resize(550, 330);
    // The rectangle covers columns 525 to 539 and rows 5 to 19, so the release at (539, 19) below
    // is on its last pixel.
    dialog.SetCloseHotSpot(QRect(525, 5, 15, 15));
    dialog.SetMinimizeHotSpot(QRect(505, 5, 15, 15));
    QSignalSpy closed(&dialog, &CSkinDialog::closeHotSpotClicked);
    QSignalSpy minimized(&dialog, &CSkinDialog::minimizeHotSpotClicked);

    SendMouse(dialog, QEvent::MouseButtonPress, {530, 10}, Qt::LeftButton);
    SendMouse(dialog, QEvent::MouseButtonRelease, {300, 200}, Qt::NoButton);
    EXPECT_EQ(0, closed.count());
    // Pressed in one spot and released in the other: neither signal may come.
    SendMouse(dialog, QEvent::MouseButtonPress, {510, 10}, Qt::LeftButton);
    SendMouse(dialog, QEvent::MouseButtonRelease, {530, 10}, Qt::NoButton);
    EXPECT_EQ(0, closed.count());
    EXPECT_EQ(0, minimized.count());

    SendMouse(dialog, QEvent::MouseButtonPress, {530, 10}, Qt::LeftButton);
    SendMouse(dialog, QEvent::MouseButtonRelease, {539, 19}, Qt::NoButton);
    EXPECT_EQ(1, closed.count());
    SendMouse(dialog, QEvent::MouseButtonPress, {510, 10}, Qt::LeftButton);
    SendMouse(dialog, QEvent::MouseButtonRelease, {512, 12}, Qt::NoButton);
    EXPECT_EQ(1, minimized.count());
}

TEST_F(SkinDialogTest, CaptionStripDragsTheWindow) {
    TestDialog dialog;
    dialog.resize(200, 100);
    dialog.move(100, 100);
    dialog.SetCaptionStrip(QRect(0, 0, 200, 23));
    dialog.show();
    SendMouse(dialog, QEvent::MouseButtonPress, {50, 10}, Qt::LeftButton);
    // The global position is (100, 100) + (80, 40) = (180, 140). The window was gripped at (50,
    // 10), so its corner goes to (130, 130). The local position stays (50, 10) and plays no part
    // in that result.
    QMouseEvent move(QEvent::MouseMove, QPointF(50, 10), QPointF(dialog.pos() + QPoint(80, 40)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &move);
    EXPECT_EQ(QPoint(130, 130), dialog.pos());

    // Below the strip nothing moves.
    SendMouse(dialog, QEvent::MouseButtonRelease, {50, 10}, Qt::NoButton);
    // The release above ends the first drag. The same move event is sent again with its global
    // position still (180, 140); a drag gripped at (50, 60) would put the window at (130, 80), so
    // a wrong move would show.
    SendMouse(dialog, QEvent::MouseButtonPress, {50, 60}, Qt::LeftButton);
    QCoreApplication::sendEvent(&dialog, &move);
    EXPECT_EQ(QPoint(130, 130), dialog.pos());
}

}  // namespace
}  // namespace cv
