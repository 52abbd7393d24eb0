#include "skin/skin_resources.h"

#include <gtest/gtest.h>

#include "skin/skin_ids.h"
#include "tests/skin/skin_test_app.h"

namespace cv {
namespace {

namespace id = skin_id;

// The sizes the windows are laid out for.
TEST(SkinResourcesTest, EveryImageHasItsSize) {
    struct Case {
        int id;
        QSize size;
    } cases[] = {
        {id::kProgramIcon, {48, 48}},
        {id::kMainBackground, {550, 330}},
        {id::kFirewallIcon, {24, 24}},
        {id::kHelpHoverIcon, {24, 24}},
        {id::kIndicatorsClosedIcon, {24, 24}},
        {id::kIndicatorsOpenIcon, {24, 24}},
        {id::kAboutBackground, {360, 200}},
        {id::kTrayOffIcon, {32, 32}},
        {id::kTrayOnIcon, {32, 32}},
        {id::kPromptBackground, {400, 276}},
        {id::kAllowIcon, {20, 20}},
        {id::kDenyHoverIcon, {20, 20}},
        {id::kCheckBoxIcon, {18, 18}},
        {id::kCheckBoxCheckedIcon, {18, 18}},
        {id::kHandCursor, {32, 32}},
        {15032, {32, 32}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.size, SkinImage(c.id).size()) << c.id;
    EXPECT_TRUE(SkinImage(99999).isNull());
    // Plain resource paths work too: linking the library registers the images.
    EXPECT_EQ(QSize(550, 330), QPixmap(QStringLiteral(":/skin/142.png")).size());
}

TEST(SkinResourcesTest, TrayImagesDifferAndCursorsCarryTheirHotSpot) {
    EXPECT_NE(SkinImage(id::kTrayOffIcon), SkinImage(id::kTrayOnIcon));
    EXPECT_NE(SkinImage(id::kFirewallIcon), SkinImage(id::kFirewallHoverIcon));
    const std::optional<QCursor> hand = SkinCursor(id::kHandCursor);
    ASSERT_TRUE(hand.has_value());
    EXPECT_EQ(QPoint(11, 1), hand->hotSpot());
    EXPECT_FALSE(SkinCursor(99999).has_value());
}

TEST(SkinResourcesTest, ColourRefIsRedGreenBlueFromTheLowByte) {
    // 240 is 0xF0 in the low byte, 20 is 0x14 in the next and blue is 0, which gives 0x0014F0.
    EXPECT_EQ(0x000014F0u, Rgb(240, 20, 0));
    EXPECT_EQ(QColor(132, 20, 16), ToQColor(Rgb(132, 20, 16)));
    EXPECT_NE(kNoColourKey, Rgb(255, 255, 255));
}

}  // namespace
}  // namespace cv
