#include "skin/skin_list.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QHeaderView>
#include <QListWidget>
#include <QMenu>
#include <QStandardItemModel>
#include <QTableView>

#include "skin/skin_menu.h"
#include "tests/skin/skin_test_app.h"

namespace cv {
namespace {

// Two rows of one column in a 200 x 120 table, the first selected.
struct Table {
    QStandardItemModel model;
    QTableView view;
    Table() {
        model.setHorizontalHeaderLabels({"ACTION"});
        model.appendRow(new QStandardItem("ALLOW"));
        model.appendRow(new QStandardItem("DENY"));
        view.setModel(&model);
        view.setShowGrid(false);
        view.verticalHeader()->hide();
        view.resize(200, 120);
        view.selectRow(0);
    }
    // Row `row`'s cell at its right end, where no text is.
    QColor Cell(const QImage& shown, int row) const {
        const QRect r = view.visualRect(model.index(row, 0));
        return shown.pixelColor(
            view.viewport()->mapTo(&view, QPoint(r.right() - 3, r.center().y())));
    }
};

TEST(SkinListTest, ReportListIsYellowOnTheListRedWithTheSelectionInverted) {
    Table t;
    UseSkinListLook(t.view);
    const QImage shown = test::Grab(t.view);
    EXPECT_EQ(kSkinListColour, QColor(170, 0, 0));
    EXPECT_EQ(t.Cell(shown, 0), kSkinTextColour);
    EXPECT_EQ(t.Cell(shown, 1), kSkinListColour);
    // Below the rows the list is red too.
    EXPECT_EQ(shown.pixelColor(100, 110), kSkinListColour);
    EXPECT_EQ(t.view.palette().color(QPalette::Text), kSkinTextColour);
    EXPECT_EQ(t.view.palette().color(QPalette::HighlightedText), kSkinBackColour);
}

TEST(SkinListTest, TheRuleListHasARedOfItsOwn) {
    Table t;
    UseSkinListLook(t.view, kSkinRuleListColour);
    const QImage shown = test::Grab(t.view);
    EXPECT_EQ(kSkinRuleListColour, QColor(165, 24, 24));
    EXPECT_EQ(t.Cell(shown, 1), kSkinRuleListColour);
    EXPECT_EQ(shown.pixelColor(100, 110), kSkinRuleListColour);
}

TEST(SkinListTest, ListBoxIsYellowOnTheSkinRedWithTheSelectionInverted) {
    QListWidget list;
    list.addItems({"Network A", "Network B"});
    list.resize(200, 80);
    list.setCurrentRow(1);
    UseSkinListBoxLook(list);
    const QImage shown = test::Grab(list);
    auto cell = [&](int row) {
        const QRect r = list.visualItemRect(list.item(row));
        return shown.pixelColor(
            list.viewport()->mapTo(&list, QPoint(r.right() - 3, r.center().y())));
    };
    EXPECT_EQ(cell(0), kSkinBackColour);
    EXPECT_EQ(cell(1), kSkinTextColour);
}

TEST(SkinListTest, ColumnIsItsCaptionPlus25PixelsInTheFontGiven) {
    Table t;
    QFont big = t.view.font();
    big.setPixelSize(30);
    for (const QFontMetrics& metrics :
         {t.view.horizontalHeader()->fontMetrics(), QFontMetrics(big)}) {
        FitColumnToCaption(t.view, 0, metrics);
        EXPECT_EQ(t.view.columnWidth(0), metrics.horizontalAdvance("ACTION") + 25);
    }
}

TEST(SkinListTest, MenusAreYellowOnTheSkinRedInTheSkinFont) {
    std::unique_ptr<QMenu> sheet = NewSkinMenu(nullptr);
    QMenu palette;
    UseSkinMenuPalette(palette);
    for (QMenu* menu : {sheet.get(), &palette}) {
        menu->addAction("Exit");
        menu->addAction("Show Listening Ports");
        menu->popup(QPoint(0, 0));
        const QImage shown = test::Grab(*menu);
        menu->hide();
        // Mostly the skin red (the palette's style shades it), text in yellow.
        int red = 0, yellow = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                red += test::NearColour(shown.pixelColor(x, y), kSkinBackColour);
                yellow += test::NearColour(shown.pixelColor(x, y), kSkinTextColour);
            }
        EXPECT_GT(red, shown.width() * shown.height() / 2);
        EXPECT_GT(yellow, 30);
        EXPECT_EQ(menu->font().pixelSize(), 13);
        EXPECT_EQ(menu->font().family(), SkinFontFamily());
    }
}

}  // namespace
}  // namespace cv
