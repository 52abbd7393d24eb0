// The skin's shared pieces: images by resource id, the skin font and colours.
#pragma once

#include <QColor>
#include <QCursor>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <cstdint>
#include <optional>

#include "skin/skin_font.h"

namespace cv {

// A colour as the windows store it: 0x00BBGGRR. kNoColourKey (all ones) is
// "no colour key".
using ColourRef = uint32_t;
inline constexpr ColourRef kNoColourKey = 0xFFFFFFFFu;
constexpr ColourRef Rgb(int r, int g, int b) {
    return static_cast<ColourRef>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
QColor ToQColor(ColourRef colour);

// Text RGB(240, 220, 0) on RGB(132, 20, 16).
inline const QColor kSkinTextColour{240, 220, 0};
inline const QColor kSkinBackColour{132, 20, 16};

// ":/skin/ID.png".
QString SkinImagePath(int id);
// The image of a resource id; a null image when there is none.
QImage SkinImage(int id);
QPixmap SkinPixmap(int id);
// A cursor image with its hot spot; nothing when the id has no image.
std::optional<QCursor> SkinCursor(int id);

}  // namespace cv
