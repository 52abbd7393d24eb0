/*
 * Fixes the window's size before measuring the caption strip, which takes the width of that
 * moment, and finishes the first-show set-up before the base class handles the show.
 */
#include "skin/skin_companion_dialog.h"

namespace cv {

void CSkinCompanionDialog::UseWindowLook(const SkinWindowLook& look) {
    SetBitmap(look.bitmap);
    if (look.size_to_bitmap)
        setFixedSize(BitmapWidth(), BitmapHeight());
    SetRoundedRegion(25, 25);
    SetCaptionStrip(QRect(0, 0, width(), look.caption_height));
    SetCloseHotSpot(look.close_spot);
}

void CSkinCompanionDialog::showEvent(QShowEvent* event) {
    if (!initialised_) {
        initialised_ = true;
        OnInitDialog();
    }
    CSkinDialog::showEvent(event);
}

}  // namespace cv
