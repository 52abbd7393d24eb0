/*
 * Checks the look and behaviour of CSkinButton by drawing it into an image and reading single
 * pixels. The fixture puts buttons with distinct hover, normal and focus backgrounds on a window
 * of one colour, so a pixel tells which state was painted. A test brings the button into a state
 * by a synthetic enter event, setDown(), SetCheck() or a click, and then grabs it. Tests of focus
 * have to show and activate the window first. The window owns its buttons, so a test holds just
 * the window.
 */
#include "skin/skin_button.h"

#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QTest>

#include "skin/skin_ids.h"
#include "tests/skin/skin_test_app.h"

namespace cv {
namespace {

const QColor kHoverBack(0, 160, 0);
const QColor kNormalBack(0, 0, 160);
const QColor kFocusBack(160, 0, 160);

// Has no state of its own: the helpers are static and each test builds its own window.
class SkinButtonTest : public ::testing::Test {
  protected:
    // A plain window whose one colour shows through transparent controls.
    static QWidget* Window(const QColor& colour) {
        auto* window = new QWidget;
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, colour);
        window->setPalette(palette);
        window->setAutoFillBackground(true);
        window->resize(200, 100);
        return window;
    }

    // The pixel positions in the tests rest on this 80 × 30 size: (40, 15) is near the middle and
    // (79, 29) the last corner. The parent deletes the button.
    static CSkinButton* Button(QWidget* parent, unsigned style = CSkinButton::kPushButton,
                               SkinButtonLayout layout = SkinButtonLayout::Program) {
        auto* button = new CSkinButton(parent, style, layout);
        button->setGeometry(10, 10, 80, 30);
        button->SetColor(CSkinButton::kBackHover, kHoverBack);
        button->SetColor(CSkinButton::kBackNormal, kNormalBack);
        button->SetColor(CSkinButton::kBackFocus, kFocusBack);
        return button;
    }

    // Needs neither a real pointer nor a shown window. sendEvent() delivers at once, so the hover
    // state is set on return and the event may live on the stack.
    static void Hover(CSkinButton& button) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(button.mapToGlobal(QPoint(5, 5))));
        QCoreApplication::sendEvent(&button, &enter);
    }
};

TEST_F(SkinButtonTest, StateColoursAndBorders) {
    std::unique_ptr<QWidget> window(Window(Qt::white));
    CSkinButton* button = Button(window.get());
    // The edge colours are taken from the button's palette, so the test does not depend on the
    // colours of the desktop.
    const QColor light = button->palette().color(QPalette::Light);
    const QColor shadow = button->palette().color(QPalette::Dark);

    QImage normal = test::Grab(*button);
    EXPECT_EQ(kNormalBack, normal.pixelColor(40, 15));
    EXPECT_EQ(kNormalBack, normal.pixelColor(0, 0));  // no border when idle

    Hover(*button);
    ASSERT_TRUE(button->IsHovered());
    QImage hovered = test::Grab(*button);
    EXPECT_EQ(kHoverBack, hovered.pixelColor(40, 15));
    EXPECT_EQ(light.rgb(), hovered.pixel(0, 0));  // raised
    EXPECT_EQ(shadow.rgb(), hovered.pixel(79, 29));

    // setDown() gives the pressed look without a click. The background stays that of hover; only
    // the light and dark edges change places.
    button->setDown(true);
    QImage pressed = test::Grab(*button);
    EXPECT_EQ(kHoverBack, pressed.pixelColor(40, 15));
    EXPECT_EQ(shadow.rgb(), pressed.pixel(0, 0));  // sunken
    EXPECT_EQ(light.rgb(), pressed.pixel(79, 29));

    button->setDown(false);
    button->SetBorder(false);
    // Still hovered, but with no border the corner shows the hover background.
    EXPECT_EQ(kHoverBack, test::Grab(*button).pixelColor(0, 0));
}

TEST_F(SkinButtonTest, SettersReportBadArguments) {
    std::unique_ptr<QWidget> window(Window(Qt::white));
    CSkinButton* button = Button(window.get());
    // Indexes just past both ends are refused with 3, and the hover colour at index 0 is
    // unchanged.
    EXPECT_EQ(3, button->SetColor(6, Qt::red));
    EXPECT_EQ(3, button->SetColor(-1, Qt::red));
    EXPECT_EQ(kHoverBack, button->Color(0));
    // An unknown id gives 1 and sets no cursor, while id 0 further down is valid and takes the
    // cursor away.
    EXPECT_EQ(1, button->SetCursorId(99999));
    EXPECT_FALSE(button->testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(0, button->SetCursorId(skin_id::kHandCursor));
    EXPECT_EQ(Qt::BitmapCursor, button->cursor().shape());
    EXPECT_NE(QPoint(0, 0), button->cursor().hotSpot());  // the finger's tip
    EXPECT_EQ(0, button->SetCursorId(0));
    EXPECT_FALSE(button->testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(1, button->SetIcons(99999, 0, 0, 0, 0, 0));
    EXPECT_EQ(5, button->RefreshBackground(nullptr));  // not transparent
    button->SetTransparent();
    // Still 5, now because there is no image to take the background from.
    EXPECT_EQ(5, button->RefreshBackground(nullptr));
}

TEST_F(SkinButtonTest, PressMovesTheIconByTheOffsetExceptInCheckMode) {
    std::unique_ptr<QWidget> window(Window(Qt::white));
    CSkinButton* push = Button(window.get());
    CSkinButton* check = Button(window.get(), CSkinButton::kAutoCheckBox);
    for (CSkinButton* button : {push, check}) {
        // Without borders the images differ by icon and background alone.
        button->SetBorder(false);
        ASSERT_EQ(0,
                  button->SetIcons(skin_id::kStopAllHoverIcon, 0, 0, skin_id::kStopAllIcon, 0, 0));
    }
    Hover(*push);
    const QImage hovered = test::Grab(*push);
    push->setDown(true);
    const QImage pressed = test::Grab(*push);
    // The icon (24 × 24, centred at (28, 3)) is drawn one pixel right and down.
    int differing = 0;
    // The icon starts at (80 - 24) / 2 = 28 across and (30 - 24) / 2 = 3 down, so it covers
    // columns 28 to 51 and rows 3 to 26. Reading one further, to (52, 27), stays inside the
    // button.
    for (int y = 3; y < 27; ++y)
        for (int x = 28; x < 52; ++x) {
            EXPECT_EQ(hovered.pixel(x, y), pressed.pixel(x + 1, y + 1)) << x << "," << y;
            differing += hovered.pixel(x, y) != pressed.pixel(x, y);
        }
    // An icon of one flat colour would pass the shifted comparison without having moved; enough
    // pixels must differ at the same place.
    EXPECT_GT(differing, 20);

    check->SetCheck(1);
    // Comparing with the other button's image works because both have the same size, colours and
    // icons.
    EXPECT_EQ(hovered, test::Grab(*check));  // pressed look, hover icon, not moved
    check->SetCheck(0);
    const QImage normalIcon = test::Grab(*check);
    EXPECT_NE(hovered, normalIcon);
    // (2, 2) lies outside the icon, so it shows the plain background.
    EXPECT_EQ(kNormalBack, normalIcon.pixelColor(2, 2));
}

TEST_F(SkinButtonTest, CheckModeTogglesOnClickAndAnswersTheCheckRequest) {
    std::unique_ptr<QWidget> window(Window(Qt::white));
    CSkinButton* check = Button(window.get(), CSkinButton::kAutoCheckBox);
    CSkinButton* push = Button(window.get(), CSkinButton::kPushButton);
    // Both buttons are made at the same place, and the later one would cover the first.
    push->move(100, 10);
    window->show();
    // Keyboard focus is given only within the active window, and the click below is expected to
    // bring it.
    QApplication::setActiveWindow(window.get());
    EXPECT_TRUE(check->IsCheckMode());
    EXPECT_FALSE(push->IsCheckMode());

    QTest::mouseClick(check, Qt::LeftButton);
    EXPECT_EQ(1, check->GetCheck());
    EXPECT_TRUE(check->hasFocus());
    // The button also has the focus here, yet the checked look wins over kFocusBack.
    EXPECT_EQ(kHoverBack, test::Grab(*check).pixelColor(40, 15));  // pressed look stays
    QTest::mouseClick(check, Qt::LeftButton);
    EXPECT_EQ(0, check->GetCheck());

    for (int value : {1, 2}) {
        // Unchecked first, so that 2 has to check the button itself and cannot pass on the state
        // left by 1.
        check->SetCheck(0);
        check->SetCheck(value);
        EXPECT_EQ(1, check->GetCheck()) << value;
    }
    // The button is checked at this point, so this shows that 3 unchecks it and is not merely
    // ignored.
    check->SetCheck(3);
    EXPECT_EQ(0, check->GetCheck());
    // A push button ignores the request.
    push->SetCheck(1);
    EXPECT_EQ(0, push->GetCheck());
    EXPECT_FALSE(push->isChecked());
}

TEST_F(SkinButtonTest, DisablingAHoveredButtonDropsHoverAndFocus) {
    std::unique_ptr<QWidget> window(Window(Qt::white));
    CSkinButton* first = Button(window.get());
    CSkinButton* second = Button(window.get());
    second->move(100, 10);
    window->show();
    QApplication::setActiveWindow(window.get());
    first->setFocus();
    Hover(*first);
    ASSERT_TRUE(first->IsHovered());
    // No leave event is sent, so disabling must itself clear the hover state. The focus passes on
    // to the other button.
    first->setEnabled(false);
    EXPECT_FALSE(first->IsHovered());
    EXPECT_TRUE(second->hasFocus());
    EXPECT_NE(kHoverBack, test::Grab(*first).pixelColor(40, 15));
}

TEST_F(SkinButtonTest, TransparentButtonKeepsItsSavedBackgroundUntilRefreshed) {
    std::unique_ptr<QWidget> window(Window(QColor(200, 0, 0)));
    CSkinButton* button = Button(window.get());
    button->SetTransparent();
    // This first grab also saves the window's background in the button.
    EXPECT_EQ(QColor(200, 0, 0), test::Grab(*button).pixelColor(40, 15));

    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(0, 200, 0));
    window->setPalette(palette);
    // The window is now green, but the button still paints the red it saved.
    EXPECT_EQ(QColor(200, 0, 0), test::Grab(*button).pixelColor(40, 15));

    // The window's own pixels, as it paints before its children.
    QImage parent(window->size(), QImage::Format_RGB32);
    // Drawing the background without the children keeps the button from being painted into its own
    // background.
    window->render(&parent, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    EXPECT_EQ(0, button->RefreshBackground(&parent));
    EXPECT_EQ(QColor(0, 200, 0), test::Grab(*button).pixelColor(40, 15));

    palette.setColor(QPalette::Window, QColor(0, 0, 200));
    window->setPalette(palette);
    // Calling this again drops the saved background, so the next grab takes the blue from the
    // window with no image passed in.
    button->SetTransparent();
    EXPECT_EQ(QColor(0, 0, 200), test::Grab(*button).pixelColor(40, 15));
}

// Where the icon lands in each library's layout: the columns with icon pixels.
TEST_F(SkinButtonTest, IconPlacementPerLayout) {
    struct Case {
        SkinButtonLayout layout;
        QString caption;
        // The ranges are 24 columns wide, as the icon is: 28 to 51 is centred, 3 to 26 leaves a
        // margin of 3 at the left, and 56 to 79 touches the right edge.
        int left, right;  // expected icon columns, inclusive
    } cases[] = {
        {SkinButtonLayout::Program, "", 28, 51},  // centred
        {SkinButtonLayout::Program, "Logs", 3, 26},
        {SkinButtonLayout::LogViewer, "Logs", 56, 79},
        {SkinButtonLayout::ProgramControl, "", 56, 79},
    };
    for (const Case& c : cases) {
        std::unique_ptr<QWidget> window(Window(Qt::white));
        CSkinButton* button = Button(window.get(), CSkinButton::kPushButton, c.layout);
        button->SetBorder(false);
        // With text in the background colour, a pixel that differs from the background belongs to
        // the icon.
        button->SetColor(CSkinButton::kTextNormal, kNormalBack);  // the caption stays unseen
        button->setText(c.caption);
        ASSERT_EQ(0, button->SetIcons(skin_id::kLogsHoverIcon, 24, 24, 0, 0, 0));
        const QImage shown = test::Grab(*button);
        // Starting outside the button on the opposite sides lets the first icon pixel set both. If
        // nothing is drawn, 80 and -1 fail the last two checks.
        int left = 80, right = -1;
        for (int x = 0; x < 80; ++x)
            for (int y = 0; y < 30; ++y)
                if (shown.pixelColor(x, y) != kNormalBack) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        EXPECT_GE(left, c.left) << c.caption.toStdString() << static_cast<int>(c.layout);
        EXPECT_LE(right, c.right) << c.caption.toStdString() << static_cast<int>(c.layout);
        // The icon's outer columns may be empty, so up to three are allowed at each side: for 28
        // to 51, left may be 28 to 31 and right 48 to 51.
        EXPECT_LT(left, c.left + 4);
        EXPECT_GT(right, c.right - 4);
    }
}

// The log viewer's copy draws its caption 8 pixels left of centre; the
// program-control copy only when the button has an icon.
TEST_F(SkinButtonTest, CaptionShiftPerLayout) {
    // Gives the first column with a pixel near the text colour, or -1 if there is none. Smoothed
    // glyph edges are mixed with the background, hence the near match.
    auto leftmostText = [](SkinButtonLayout layout, bool icon) {
        std::unique_ptr<QWidget> window(Window(Qt::white));
        CSkinButton* button = Button(window.get(), CSkinButton::kPushButton, layout);
        // Wider than usual, so that the caption can move 8 pixels and an icon at the right stays
        // out of the scanned columns.
        button->setGeometry(0, 0, 120, 30);
        button->SetBorder(false);
        button->SetColor(CSkinButton::kTextNormal, Qt::white);
        button->setText("Save");
        if (icon)
            button->SetIcons(skin_id::kLogsHoverIcon, 8, 8, 0, 0, 0);
        const QImage shown = test::Grab(*button);
        for (int x = 0; x < 100; ++x)  // the icons sit right of x 100
            for (int y = 0; y < 30; ++y)
                if (test::NearColour(shown.pixelColor(x, y), Qt::white))
                    return x;
        return -1;
    };
    const int centred = leftmostText(SkinButtonLayout::Program, false);
    // Makes sure that text was found and has room to move left before the differences are
    // compared.
    ASSERT_GT(centred, 20);
    EXPECT_EQ(centred - 8, leftmostText(SkinButtonLayout::LogViewer, false));
    EXPECT_EQ(centred - 8, leftmostText(SkinButtonLayout::LogViewer, true));
    EXPECT_EQ(centred, leftmostText(SkinButtonLayout::ProgramControl, false));
    EXPECT_EQ(centred - 8, leftmostText(SkinButtonLayout::ProgramControl, true));
}

TEST_F(SkinButtonTest, CaptionInTheSkinFontAndStateColour) {
    std::unique_ptr<QWidget> window(Window(Qt::white));
    CSkinButton* button = Button(window.get());
    button->setText("Stop All");
    // This one call sets the transparency, border, text colour and font checked below.
    button->UseWindowLook(skin_id::kHandCursor);
    EXPECT_TRUE(button->IsTransparent());
    EXPECT_FALSE(button->HasBorder());
    EXPECT_EQ(kSkinTextColour, button->Color(CSkinButton::kTextNormal));
    EXPECT_EQ(13, button->font().pixelSize());
    EXPECT_EQ(QFont::Black, button->font().weight());
    const QImage shown = test::Grab(*button);
    int text = 0;
    // The pixels are counted, not compared one by one, since glyph shapes depend on the fonts
    // installed.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 80; ++x)
            text += test::NearColour(shown.pixelColor(x, y), kSkinTextColour);
    EXPECT_GT(text, 20);
    EXPECT_EQ(QColor(Qt::white), shown.pixelColor(1, 1));  // transparent over the window
}

}  // namespace
}  // namespace cv
