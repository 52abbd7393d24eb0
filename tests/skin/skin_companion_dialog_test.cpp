#include "skin/skin_companion_dialog.h"

#include <gtest/gtest.h>

#include <QTest>

#include "skin/skin_ids.h"
#include "tests/skin/skin_test_app.h"

namespace cv {
namespace {

class Companion : public CSkinCompanionDialog {
  public:
    explicit Companion(bool size_to_bitmap) : CSkinCompanionDialog(5001) {
        // The fixed size is set before the look is applied, and the test expects it to survive
        // that.
        if (!size_to_bitmap)
            setFixedSize(300, 200);
        UseWindowLook({.bitmap = skin_id::kPopUpListBackground,
                       .caption_height = 29,
                       .close_spot = QRect(250, 8, 16, 16),
                       .size_to_bitmap = size_to_bitmap});
    }
    // Counts OnInitDialog calls; a second show must not add one.
    int initialised = 0;

  protected:
    bool OnInitDialog() override {
        ++initialised;
        return true;
    }
};

TEST(SkinCompanionDialog, TheLookAndTheFirstShowsSetUpOnce) {
    for (bool size_to_bitmap : {true, false}) {
        Companion dialog(size_to_bitmap);
        EXPECT_EQ(dialog.size(), size_to_bitmap ? QSize(374, 366) : QSize(300, 200));
        EXPECT_EQ(dialog.BitmapWidth(), 374);
        EXPECT_FALSE(dialog.mask().contains(QPoint(0, 0))) << "rounded corners";
        EXPECT_TRUE(dialog.mask().contains(QPoint(150, 100)));
        dialog.show();
        dialog.hide();
        dialog.show();
        EXPECT_EQ(dialog.initialised, 1);

        // The caption strip drags the window; below it nothing moves.
        const QPoint at = dialog.pos();
        QTest::mousePress(&dialog, Qt::LeftButton, {}, QPoint(100, 28));
        QTest::mouseMove(&dialog, QPoint(130, 38));
        QTest::mouseRelease(&dialog, Qt::LeftButton, {}, QPoint(130, 38));
        EXPECT_NE(dialog.pos(), at);
        const QPoint moved = dialog.pos();
        QTest::mousePress(&dialog, Qt::LeftButton, {}, QPoint(100, 29));
        QTest::mouseMove(&dialog, QPoint(130, 39));
        QTest::mouseRelease(&dialog, Qt::LeftButton, {}, QPoint(130, 39));
        EXPECT_EQ(dialog.pos(), moved);

        // The close spot ends the dialog as rejected.
        QTest::mouseClick(&dialog, Qt::LeftButton, {}, QPoint(258, 16));
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
}

}  // namespace
}  // namespace cv
